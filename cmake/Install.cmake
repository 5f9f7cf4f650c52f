# What an installation holds, and the Debian package built from it by CPack:
#   bin/gaugeset                                  the program
#   share/gaugeset/                               the help files
#   share/applications/, share/metainfo/          desktop entry, AppStream metainfo
#   share/icons/hicolor/*/apps/                   the icon (SVG and PNG sizes)
#   share/man/man1/gaugeset.1.gz                  the manual page
#   share/doc/gaugeset/                           copyright, changelog, README
# Tools, tests, benchmarks and the stand-in device programs have no install
# rules and stay in the build folder.
include(GNUInstallDirs)

set(GS_APP_ID org.gaugeset.Gaugeset)
set(GS_DATA ${CMAKE_SOURCE_DIR}/data)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Relocations read-only and bound at start, as Debian builds its programs.
target_link_options(gaugeset PRIVATE LINKER:-z,relro LINKER:-z,now)
install(TARGETS gaugeset RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_BINARY_DIR}/Help41.R20 ${CMAKE_BINARY_DIR}/Help41.S20
        DESTINATION ${CMAKE_INSTALL_DATADIR}/gaugeset)

install(FILES ${GS_DATA}/${GS_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${GS_DATA}/${GS_APP_ID}.metainfo.xml ${CMAKE_BINARY_DIR}/package/${GS_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/${GS_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${GS_DATA}/icons/gaugeset.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${GS_APP_ID}.svg)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${GS_DATA}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME ${GS_APP_ID}.png)
endforeach()

# The manual page and the changelog go in compressed, as Debian keeps them.
find_program(GS_GZIP gzip REQUIRED)
set(GS_MAN_GZ ${CMAKE_BINARY_DIR}/package/gaugeset.1.gz)
add_custom_command(OUTPUT ${GS_MAN_GZ}
                   COMMAND ${GS_GZIP} -9n -c ${CMAKE_BINARY_DIR}/gaugeset.1 > ${GS_MAN_GZ}
                   DEPENDS ${CMAKE_BINARY_DIR}/gaugeset.1 man_page)
configure_file(${GS_DATA}/package/changelog.in ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
set(GS_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/package/changelog.gz)
add_custom_command(OUTPUT ${GS_CHANGELOG_GZ}
                   COMMAND ${GS_GZIP} -9n -c ${CMAKE_BINARY_DIR}/package/changelog > ${GS_CHANGELOG_GZ}
                   DEPENDS ${CMAKE_BINARY_DIR}/package/changelog)
# The README the manual page points to, compressed as Debian keeps a large document.
set(GS_README_GZ ${CMAKE_BINARY_DIR}/package/README.md.gz)
add_custom_command(OUTPUT ${GS_README_GZ}
                   COMMAND ${GS_GZIP} -9n -c ${CMAKE_SOURCE_DIR}/README.md > ${GS_README_GZ}
                   DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
add_custom_target(package_files ALL DEPENDS ${GS_MAN_GZ} ${GS_CHANGELOG_GZ} ${GS_README_GZ})
install(FILES ${GS_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${GS_DATA}/package/copyright ${GS_CHANGELOG_GZ} ${GS_README_GZ}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/gaugeset)

# The program as a Debian package: `cpack` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gaugeset)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Gaugeset developers <developers@gaugeset.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "set-up and identification of digital panel meters")
# The synopsis is the summary; CPack indents these lines below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Gaugeset is for technicians working beside digital panel meters, weight
meters, counter/timers and transmitters. It finds out how a meter is
reached (RS-232 or RS-485 serial with Custom ASCII, Modbus RTU or Modbus
ASCII, or an Ethernet-to-RS-485 node), identifies it, saves the hand-off
file and starts the device program for it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are those of the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "wine")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
