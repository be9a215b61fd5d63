# korvel_module(<name> SOURCES <files>... DEPS <modules>...)
# Declares a module of src/: the static library korvel_<name> of its sources,
# linked to the modules below it that it may use (and through them to
# theirs). Every module folder's CMakeLists.txt calls this once; the layer
# test reads the DEPS lists and checks each #include against them.
# korvel_all carries every module, for the program's tools and the tests.
function(korvel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  add_library(korvel_${name} STATIC ${M_SOURCES})
  target_include_directories(korvel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(korvel_${name} PUBLIC korvel_deps)
  foreach(dep ${M_DEPS})
    target_link_libraries(korvel_${name} PUBLIC korvel_${dep})
  endforeach()
  set_property(GLOBAL PROPERTY KORVEL_MODULE_DEPS_${name} ${M_DEPS})
  target_link_libraries(korvel_all INTERFACE korvel_${name})
endfunction()
