# Read by cpack (CPACK_PROJECT_CONFIG_FILE). The desktop window's module is
# carried inside the program, where dpkg-shlibdeps cannot see it, so the
# package's dependencies are worked out here over the built programs and that
# module together (CPACK_KORVEL_ELF_FILES), instead of over the installed
# files only.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
  file(MAKE_DIRECTORY "${work}/debian")
  file(TOUCH "${work}/debian/control")
  execute_process(
    COMMAND dpkg-shlibdeps -O ${CPACK_KORVEL_ELF_FILES}
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE found
    ERROR_VARIABLE problems
    RESULT_VARIABLE status
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${problems}")
  endif()
  string(REGEX REPLACE "^.*shlibs:Depends=" "" depends "${found}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()
