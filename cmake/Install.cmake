# Installation layout and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cpack --config build/CPackConfig.cmake -B build/package   # legexport_<version>_<arch>.deb
#
# bin/legexport, bin/legexport-gui    the command-line program and the window
# bin/legexport-netgen                the sample network generator
# share/legexport/definitions/        the sample export definitions
# share/doc/legexport/                README, docs/ with its pictures, the generator's page
# share/man/man1/legexport.1.gz       the manual page (kept in docs/man/)
# share/applications/, share/icons/   the window's desktop entry and icon

include(GNUInstallDirs)

install(TARGETS legexport RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(LEGEXPORT_BUILD_GUI)
  install(TARGETS legexport-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES data/desktop/legexport-gui.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES data/desktop/legexport.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
# "netgen" alone would say nothing beside other programs in a system's path.
install(PROGRAMS $<TARGET_FILE:netgen> DESTINATION ${CMAKE_INSTALL_BINDIR}
        RENAME legexport-netgen)

install(FILES data/sample/legexport-sample.xml data/sample/legexport-default.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/legexport/definitions)

set(LEGEXPORT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/legexport)
install(FILES README.md DESTINATION ${LEGEXPORT_DOC_DIR})
install(DIRECTORY docs/ DESTINATION ${LEGEXPORT_DOC_DIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")
install(FILES tools/netgen/README.md DESTINATION ${LEGEXPORT_DOC_DIR} RENAME netgen.md)

# Manual pages are installed compressed, as the distributions do.
set(manPage ${PROJECT_BINARY_DIR}/man/legexport.1.gz)
add_custom_command(
  OUTPUT ${manPage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/man/legexport.1 > ${manPage}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/legexport.1
  VERBATIM)
add_custom_target(legexport_manpage ALL DEPENDS ${manPage})
install(FILES ${manPage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# ---- Debian package ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME legexport)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${LEGEXPORT_VENDOR}")
set(CPACK_PACKAGE_CONTACT "LegExport developers <legexport@${LEGEXPORT_LEG_DOMAIN}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "export the house connections of an electricity network to a LEG file")
set(CPACK_PACKAGE_DESCRIPTION
    "LegExport reads an electricity utility's network from a geodatabase (file,\n\
personal or enterprise geodatabase), traces the medium-voltage net from every\n\
substation and the low-voltage net from every transformer and house connection,\n\
and writes the LEG file: for every house connection its address, net connection\n\
point, transformer station and substation. legexport runs unattended from\n\
scripts and schedulers, legexport-gui is its desktop window, and\n\
legexport-netgen generates sample networks to try it on.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${LEGEXPORT_LEG_DOMAIN}/")
# The libraries the programs link come from dpkg-shlibdeps; what they load at run time
# is named here: Qt's platform plugins for the window, its font, and the ODBC driver
# through which GDAL reads personal geodatabases.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "odbc-mdbtools")
include(CPack)
