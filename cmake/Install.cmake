# What `cmake --install` puts where the file-system hierarchy expects it.
include(GNUInstallDirs)
# An install (and so CPack) needs only what it installs built, not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# The package turns this on. Only the installed files change, not the programs: an install
# with it writes the mark that tells the programs to keep their files in the user's folders,
# so a package can be made from the build the tests ran on.
option(KESTRIN_INSTALLED_BUILD
    "Install for the whole system: the programs keep their files in the user's folders" OFF)

set(KESTRIN_APP_ID org.kestrin.TelemetryDecoder)
set(KESTRIN_DATA_DIR ${CMAKE_INSTALL_DATADIR}/kestrin)
set(kestrin_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(kestrin_generated ${PROJECT_BINARY_DIR}/packaging)

foreach(program kestrin kestrin-decode kestrin-station)
    if(TARGET ${program})
        install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()

if(KESTRIN_INSTALLED_BUILD)
    install(FILES ${kestrin_packaging}/installed DESTINATION ${KESTRIN_DATA_DIR})
endif()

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

# The maintainer of the package and of its changelog: whoever builds it, as git knows them.
find_package(Git QUIET)
if(GIT_FOUND AND NOT KESTRIN_MAINTAINER)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE maintainer_name
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE maintainer_email
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(maintainer_name AND maintainer_email)
        set(KESTRIN_MAINTAINER "${maintainer_name} <${maintainer_email}>")
    endif()
endif()
if(NOT KESTRIN_MAINTAINER)
    set(KESTRIN_MAINTAINER "KESTRIN decoder developers <kestrin@packages.invalid>")
endif()
set(KESTRIN_DEBIAN_VERSION ${PROJECT_VERSION}-1)

configure_file(${kestrin_packaging}/debian/changelog.in ${kestrin_generated}/changelog.Debian @ONLY)
kestrin_gzip(${kestrin_generated}/changelog.Debian ${kestrin_generated}/changelog.Debian.gz)
install(FILES ${kestrin_packaging}/debian/copyright ${kestrin_generated}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Everything the install takes from the build (tools/package.sh builds this target).
add_custom_target(kestrin_install_files ALL DEPENDS ${kestrin_gzipped})
foreach(program kestrin kestrin-decode kestrin-station)
    if(TARGET ${program})
        add_dependencies(kestrin_install_files ${program})
    endif()
endforeach()
