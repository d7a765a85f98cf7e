# What an installation holds besides the programs and their help pages, and the
# Debian package made of it (cpack -G DEB in the build folder; scripts/package.sh
# makes the released one). Paths come from the install prefix, never typed.
include(GNUInstallDirs)
set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${CMAKE_BINARY_DIR}/packaging)

# The exporter's unit names the installed program and the system's device list.
set(KERROVA_EXPORTER_PATH ${CMAKE_INSTALL_FULL_BINDIR}/kerrova-exporter)
set(KERROVA_DEVICE_LIST ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kerrova/Connect.txt)
set(KERROVA_WEB_CONFIG ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kerrova/web-config.yml)
configure_file(${packaging}/kerrova-exporter.service.in ${generated}/kerrova-exporter.service
               @ONLY)
install(FILES ${generated}/kerrova-exporter.service DESTINATION lib/systemd/system)
# An example list for the exporter; the user's edits survive an upgrade (a conffile).
install(FILES ${packaging}/Connect.txt DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kerrova)
# The exporter's web configuration, all commented out until the user fills it in
# (a conffile as well).
install(FILES ${packaging}/web-config.yml DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/kerrova)

# The alert rules and the example Prometheus configurations, to copy or point to
# from the site's own configuration.
install(FILES ${packaging}/prometheus/kerrova-rules.yml ${packaging}/prometheus/prometheus.yml
              ${packaging}/prometheus/prometheus-several-exporters.yml
              ${packaging}/prometheus/kerrova-probes.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kerrova/prometheus)

# The desktop entry, the AppStream metainfo and the icon, under one id.
configure_file(${packaging}/org.kerrova.Kerrova.metainfo.xml.in
               ${generated}/org.kerrova.Kerrova.metainfo.xml @ONLY)
install(FILES ${packaging}/org.kerrova.Kerrova.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${generated}/org.kerrova.Kerrova.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/src/resources/icons/kerrova.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME org.kerrova.Kerrova.png)

install(FILES ${packaging}/bash-completion/kerrova-cli ${packaging}/bash-completion/kerrova-exporter
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The manual pages, made from each program's --help and --version, with the
# sections --help leaves out in packaging/man/PROGRAM.h2m: the page cannot say
# other than the program.
option(KERROVA_MAN_PAGES "Make the manual pages with help2man" ON)
if(KERROVA_MAN_PAGES)
    find_program(HELP2MAN help2man REQUIRED)
    set(pages)
    foreach(program kerrova kerrova-cli kerrova-exporter kerrova-probe-sim)
        set(page ${generated}/man/${program}.1)
        add_custom_command(
            OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/man
            COMMAND ${HELP2MAN} --no-info --no-discard-stderr
                    --include ${packaging}/man/${program}.h2m --output ${page}
                    $<TARGET_FILE:${program}>
            COMMAND gzip -9nf ${page}
            DEPENDS ${program} ${packaging}/man/${program}.h2m
            COMMENT "Manual page ${program}(1)"
            VERBATIM)
        list(APPEND pages ${page}.gz)
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${pages})
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The package's own documents: the copyright and the changelog, compressed as
# Debian keeps them.
set(docdir ${CMAKE_INSTALL_DATADIR}/doc/kerrova)
add_custom_command(
    OUTPUT ${generated}/changelog.gz
    COMMAND gzip -9n -c ${packaging}/debian/changelog > ${generated}/changelog.gz
    DEPENDS ${packaging}/debian/changelog
    VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${generated}/changelog.gz)
install(FILES ${packaging}/debian/copyright ${generated}/changelog.gz DESTINATION ${docdir})

# The Debian package.
set(KERROVA_PACKAGE_MAINTAINER "Kerrova developers <developers@kerrova.org>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kerrova)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kerrova")
set(CPACK_PACKAGE_CONTACT ${KERROVA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "monitor for Kerrova mains-power probes")
set(CPACK_PACKAGE_DESCRIPTION
    "Kerrova probes log when the AC voltage, the line frequency and the temperatures
leave or return to their alarm ranges, reach peaks, or when the probe powers on
and off. This package holds the window program that follows the probes on the
network or on USB (kerrova), a command-line client (kerrova-cli), a Prometheus
exporter with its systemd unit (kerrova-exporter, not enabled on installation)
and a probe simulator (kerrova-probe-sim).")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The example device list lives in the system's configuration folder, outside the prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load at run time, which the shared-library dependencies computed
# from the binaries cannot see (they are added to those):
# - qt6-qpa-plugins: the window's platform plugins (xcb, wayland, offscreen); without
#   them kerrova cannot open a window at all.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# - xdg-utils: xdg-open, through which Help shows its pages in the web browser
#   (without it a message names the page instead).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
file(WRITE ${generated}/conffiles "${KERROVA_DEVICE_LIST}\n${KERROVA_WEB_CONFIG}\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${generated}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
