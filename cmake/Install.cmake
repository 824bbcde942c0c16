# What `cmake --install` puts where the file-system hierarchy expects it.
include(GNUInstallDirs)
# An install (and so CPack) needs only what it installs built, not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(KESTRIN_APP_ID org.kestrin.TelemetryDecoder)
set(KESTRIN_DATA_DIR ${CMAKE_INSTALL_DATADIR}/kestrin)
set(kestrin_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(kestrin_generated ${PROJECT_BINARY_DIR}/packaging)

foreach(program kestrin kestrin-decode kestrin-station)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

# Every install writes the mark that tells the installed programs to keep their files in the
# user's folders; the build tree, and a folder the user copies the programs to, have none and
# stay portable.
install(FILES ${kestrin_packaging}/installed DESTINATION ${KESTRIN_DATA_DIR})

if(TARGET kestrin)
    install(FILES ${kestrin_packaging}/${KESTRIN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${kestrin_packaging}/${KESTRIN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${kestrin_packaging}/kestrin-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME kestrin.xml)
    install(FILES ${kestrin_packaging}/icons/kestrin.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    foreach(size 16 22 24 32 48 64 128 256)
        install(FILES ${kestrin_packaging}/icons/kestrin-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME kestrin.png)
    endforeach()
endif()

# systemd looks for user units in lib/systemd/user below the prefix, whatever the libdir.
if(TARGET kestrin-station)
    install(FILES ${kestrin_packaging}/kestrin-station.service DESTINATION lib/systemd/user)
    install(FILES ${KESTRIN_WEB_PAGE_FILES} DESTINATION ${KESTRIN_DATA_DIR}/web)
endif()

# Manual pages and the Debian changelog go gzipped, without a time stamp in the gzip header,
# so that the same sources give the same package.
find_program(KESTRIN_GZIP gzip REQUIRED)
set(kestrin_gzipped)
function(kestrin_gzip source output)
    add_custom_command(OUTPUT ${output}
        COMMAND ${KESTRIN_GZIP} -9nc ${source} > ${output}
        DEPENDS ${source} VERBATIM)
    set(kestrin_gzipped ${kestrin_gzipped} ${output} PARENT_SCOPE)
endfunction()

foreach(program kestrin kestrin-decode kestrin-station)
    if(TARGET ${program})
        kestrin_gzip(${kestrin_packaging}/man/${program}.1 ${kestrin_generated}/${program}.1.gz)
        install(FILES ${kestrin_generated}/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endforeach()

# The maintainer of the package and of its changelog. Whoever packages it names themselves;
# the same sources give the same package whoever builds them.
set(KESTRIN_MAINTAINER "KESTRIN decoder developers <kestrin@packages.invalid>"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")
set(KESTRIN_DEBIAN_VERSION ${PROJECT_VERSION}-1)

# The Debian changelog, copyright and lintian overrides belong to the package alone: cmake/PackageFiles.cmake
# puts them into CPack's staging folder, and a plain install leaves them out.
configure_file(${kestrin_packaging}/debian/changelog.in ${kestrin_generated}/changelog.Debian @ONLY)
kestrin_gzip(${kestrin_generated}/changelog.Debian ${kestrin_generated}/changelog.Debian.gz)
set(KESTRIN_PACKAGE_DOCS ${kestrin_packaging}/debian/copyright ${kestrin_generated}/changelog.Debian.gz)
# What lintian would wrongly say of the package, each with its reason.
set(KESTRIN_LINTIAN_OVERRIDES ${kestrin_packaging}/debian/lintian-overrides)

# Everything the install takes from the build (tools/package.sh builds this target).
add_custom_target(kestrin_install_files ALL DEPENDS ${kestrin_gzipped})
foreach(program kestrin kestrin-decode kestrin-station)
    if(TARGET ${program})
        add_dependencies(kestrin_install_files ${program})
    endif()
endforeach()
