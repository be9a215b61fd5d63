# The Debian package (make package): CPack's DEB generator, since the build is
# CMake already and the package holds nothing a debian/ tree would add; its
# shared-library dependencies come from dpkg-shlibdeps (cmake/PackageDepends.cmake).
include(GNUInstallDirs)
set(pkg ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(gz ${CMAKE_BINARY_DIR}/packaging)

# Man pages and the changelog go in compressed, without time stamps.
set(compressed)
foreach(file korvel.1 scpi-sim.1 changelog)
  add_custom_command(OUTPUT ${gz}/${file}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gz}
    COMMAND gzip -9n -c ${pkg}/${file} > ${gz}/${file}.gz
    DEPENDS ${pkg}/${file} VERBATIM)
  list(APPEND compressed ${gz}/${file}.gz)
endforeach()
add_custom_target(korvel_package_docs ALL DEPENDS ${compressed})

install(TARGETS korvel scpi-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${gz}/korvel.1.gz ${gz}/scpi-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg}/korvel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/example.railmond.korvel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128)
  install(FILES ${pkg}/icons/korvel-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME korvel.png)
endforeach()
install(FILES ${pkg}/copyright ${gz}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "Railmond <packages@railmond.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor and control a programmable DC power supply")
# CPack takes the summary as the synopsis and formats this text below it.
set(CPACK_PACKAGE_DESCRIPTION "KORVEL watches one programmable DC power supply on the lab
bench over SCPI (Ethernet, serial or USB): it polls every channel, stores
every reading in SQLite, shows the values live, records timed logging runs to
CSV, switches the outputs off at the end of a run and mails a report with
charts.

Instruments are described by YAML device profiles. The package also holds
scpi-sim, a simulated supply for trying it without an instrument.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Worked out by cmake/PackageDepends.cmake, which also reads the window's module.
set(CPACK_KORVEL_ELF_FILES
    ${CMAKE_BINARY_DIR}/korvel ${CMAKE_BINARY_DIR}/tools/scpi-sim ${KORVEL_WINDOW_MODULE})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/PackageDepends.cmake)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://railmond.example/")
include(CPack)
