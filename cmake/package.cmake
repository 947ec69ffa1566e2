# The product's Debian package, made by CPack's DEB generator from the install
# rules: `cmake --build --preset armhf --target package`.
set(PACKAGE_NAME instrument-tools)
set(PACKAGE_MAINTAINER "Ovra Broadcast Instruments service tools <service-tools@ovra.example>")
# The install rules' absolute paths (the lighttpd fragment under /etc) follow
# the prefix, so the package is made from a build that installs under /usr.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "The package installs under /usr: configure with -DCMAKE_INSTALL_PREFIX=/usr")
endif()
set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PACKAGE_NAME})

# The changelog's newest entry must be this version, or the package would
# describe another release than the one it holds.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${changelog_head}', "
                      "not an entry for ${PACKAGE_NAME} ${PROJECT_VERSION}")
endif()
set(changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${changelog_gz}
                   COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog_gz}
                   DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
                   COMMENT "Compressing the package's changelog")
add_custom_target(package_changelog ALL DEPENDS ${changelog_gz})

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${changelog_gz} DESTINATION ${PACKAGE_DOC_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${PACKAGE_NAME})
# panelcgi's log and folder, owned by the web server's user, and the log's
# rotation.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tmpfiles.conf
        DESTINATION lib/tmpfiles.d RENAME ${PACKAGE_NAME}.conf)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/logrotate
        DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d RENAME ${PACKAGE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Static binaries: no C library to depend on.  The page needs a web server
# with CGI, which the instrument may provide otherwise.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS lighttpd)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"service tools for the broadcast instrument's main CPU board
Programs that run on the instrument's ARM main CPU board beside its own
application, to service and integrate its plug-in hardware:
 - mezztool: detects and identifies the mezzanine audio-decoder board,
   reads and writes its FPGA registers, controls its CPU, sends it files
   and commands, reprograms its XP2 FPGA from a JEDEC file, prints the
   captured Dolby metadata and sets the downmix gains;
 - stm8prog: reprograms, verifies and reads back the STM8 microcontroller
   of a slot card through its ROM bootloader;
 - panelcgi: the CGI program behind the remote front-panel web page,
   shipped with the page and its lighttpd configuration.
The programs are statically linked, for the instrument's root file system.")
# Files under /etc that dpkg must keep an administrator's edits of across
# upgrades (the lighttpd fragments, the log rotation): CPack does not mark
# them by itself.  The scripts make and purge panelcgi's log and folder.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles
    ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The archive's time stamps come from the build stamp too, so the package of
# one commit is the same bytes whenever it is made.
if(NOT BUILD_STAMP_EPOCH STREQUAL "")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/packaging/cpack_stamp.cmake
       CONTENT "set(ENV{SOURCE_DATE_EPOCH} ${BUILD_STAMP_EPOCH})\n")
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/cpack_stamp.cmake)
endif()
include(CPack)
