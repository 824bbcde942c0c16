# The Debian package: `cpack -G DEB` in the build folder (or tools/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KESTRIN decoder's developers")
set(CPACK_PACKAGE_CONTACT "${KESTRIN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "telemetry decoder for the amateur satellite KESTRIN")
# Lines of at most 80 characters, as Debian asks; CPack indents them.
set(CPACK_PACKAGE_DESCRIPTION "KESTRIN is an amateur satellite whose payload carries an ADS-B receiver that
picks up the position reports of aircraft. This decoder opens KISS captures
(.kss) and text logs of its received beacons and turns every beacon into 52
telemetry values of the power system, radio, on-board computer, attitude
control and ADS-B receiver.

The window browses the records, charts any value over all of them, shows the
hex dump and the count of beacon types, lists the aircraft reports
(completed from an aircraft register) and plots them on a world map. It also
takes live beacons from a sound modem or TNC serving KISS over TCP and
records them.

kestrin-decode does the same decoding on the command line, printing JSON
lines, CSV or the report rows. kestrin-station is a receiving station without
a window, run as a systemd user service: it archives and records every beacon
and forwards it to the telemetry servers that take the Simple Downlink Share
Convention (SiDS).")

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTRIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's fixed layout is measured in Liberation Sans and Mono, and the station's web page
# serves Debian's dygraphs and Leaflet; shlibdeps cannot see either.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation2, libjs-dygraphs, libjs-leaflet")
# The source of a real aircraft register (kestrin-decode --make-register).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS dump1090-mutability)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The staging folder gets the Debian changelog, copyright and lintian overrides, and the programs lose their
# version notes; the mark is checked, since without it the programs would write beside
# themselves in /usr/bin.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake)
set(CPACK_KESTRIN_MARK ${CPACK_PACKAGING_INSTALL_PREFIX}/${KESTRIN_DATA_DIR}/installed)
set(CPACK_KESTRIN_DOCS ${KESTRIN_PACKAGE_DOCS})
set(CPACK_KESTRIN_LINTIAN_OVERRIDES ${KESTRIN_LINTIAN_OVERRIDES})
set(CPACK_KESTRIN_LINTIAN_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides)
set(CPACK_KESTRIN_DOCDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR})
set(CPACK_KESTRIN_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
set(CPACK_KESTRIN_OBJCOPY ${CMAKE_OBJCOPY})

include(CPack)
