# korvel_module(<name> SOURCES <files>... DEPS <modules>...)
# Declares a module of src/: its sources and the modules below it that it may
# use. Every module folder's CMakeLists.txt calls this once.
function(korvel_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS" ${ARGN})
  target_sources(korvel_core PRIVATE ${M_SOURCES})
  set_property(GLOBAL PROPERTY KORVEL_MODULE_DEPS_${name} ${M_DEPS})
endfunction()
