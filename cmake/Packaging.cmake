# SPDX-License-Identifier: MIT
# Install rules for everything around the daemon (unit, settings, man pages, logrotate, NUT's files), for a
# source install and for the .deb that debian/rules builds from them. Included from the top CMakeLists.txt
# after the daemon's own install rule.

set(KORAX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The daemon reads exactly /usr/share/koraxmonitor/config.korax, whatever the install prefix is. That path is a
# symbolic link to /etc/koraxmonitor/config.korax, the file people edit, where Debian keeps settings.
set(KORAX_SETTINGS_DIR /usr/share/koraxmonitor)
set(KORAX_SETTINGS_ETC_DIR /etc/koraxmonitor)

# Debian 12 and Raspberry Pi OS keep units of packages under /lib; other prefixes get their own lib/.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KORAX_UNIT_DIR_DEFAULT /lib/systemd/system)
else()
  set(KORAX_UNIT_DIR_DEFAULT ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(KORAX_SYSTEMD_UNIT_DIR ${KORAX_UNIT_DIR_DEFAULT} CACHE PATH "Where the systemd unit is installed")

configure_file(${KORAX_PACKAGING_DIR}/koraxmonitor.service.in ${PROJECT_BINARY_DIR}/koraxmonitor.service @ONLY)

# Man pages are installed compressed, as Debian expects; -n keeps the archive free of time stamps. Their
# version is the project's and their date the build's (SOURCE_DATE_EPOCH, when set, for reproducible builds).
find_program(GZIP_PROGRAM gzip REQUIRED)
string(TIMESTAMP KORAX_MAN_DATE "%Y-%m-%d" UTC)
set(KORAX_MANPAGES koraxmonitor.8 config.korax.5)
set(KORAX_MANPAGE_OUTPUTS)
foreach(page IN LISTS KORAX_MANPAGES)
  configure_file(${KORAX_PACKAGING_DIR}/${page} ${PROJECT_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_BINARY_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/man/${page}
    VERBATIM)
  list(APPEND KORAX_MANPAGE_OUTPUTS ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()

add_custom_target(korax_packaging_files ALL DEPENDS ${KORAX_MANPAGE_OUTPUTS})

# Settings that are already there are the administrator's: a source install keeps the file in /etc, and moves
# one that an older install left as a plain file at the daemon's path into /etc first. It never replaces a plain
# file at the daemon's path that stands beside one in /etc; it says so instead. (The package build stages into
# an empty folder; dpkg then treats the file in /etc as a conffile, and the package's postinst makes the link.)
install(CODE "
  set(read \"\$ENV{DESTDIR}${KORAX_SETTINGS_DIR}/config.korax\")
  set(edit \"\$ENV{DESTDIR}${KORAX_SETTINGS_ETC_DIR}/config.korax\")
  if(NOT EXISTS \"\${edit}\" AND NOT IS_SYMLINK \"\${edit}\" AND EXISTS \"\${read}\" AND NOT IS_SYMLINK \"\${read}\")
    message(STATUS \"Moving: \${read} to \${edit}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${KORAX_SETTINGS_ETC_DIR}\")
    file(RENAME \"\${read}\" \"\${edit}\")
  endif()
  if(EXISTS \"\${edit}\" OR IS_SYMLINK \"\${edit}\")
    message(STATUS \"Keeping: \${edit}\")
  else()
    file(INSTALL DESTINATION \"${KORAX_SETTINGS_ETC_DIR}\" TYPE FILE
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"${KORAX_PACKAGING_DIR}/config.korax\")
  endif()
  if(IS_SYMLINK \"\${read}\")
    file(READ_SYMLINK \"\${read}\" target)
    if(target STREQUAL \"${KORAX_SETTINGS_ETC_DIR}/config.korax\")
      message(STATUS \"Up-to-date: \${read} -> \${target}\")
    else()
      message(WARNING \"Keeping \${read} -> \${target}: the daemon reads that, not ${KORAX_SETTINGS_ETC_DIR}/config.korax\")
    endif()
  elseif(EXISTS \"\${read}\")
    message(WARNING \"Keeping \${read}: the daemon reads that file, not \${edit}; move your settings into \${edit}, \"
                    \"remove \${read} and install again\")
  else()
    message(STATUS \"Installing: \${read} -> ${KORAX_SETTINGS_ETC_DIR}/config.korax\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${KORAX_SETTINGS_DIR}\")
    file(CREATE_LINK \"${KORAX_SETTINGS_ETC_DIR}/config.korax\" \"\${read}\" SYMBOLIC)
  endif()")
install(FILES ${PROJECT_BINARY_DIR}/koraxmonitor.service DESTINATION ${KORAX_SYSTEMD_UNIT_DIR})
install(FILES ${KORAX_PACKAGING_DIR}/koraxmonitor.modules-load
  DESTINATION lib/modules-load.d RENAME koraxmonitor.conf)
install(FILES ${KORAX_PACKAGING_DIR}/koraxmonitor.logrotate
  DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d RENAME koraxmonitor)
install(FILES ${PROJECT_BINARY_DIR}/man/koraxmonitor.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
install(FILES ${PROJECT_BINARY_DIR}/man/config.korax.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Sharing the board with NUT: example files for NUT's own configuration, and a drop-in for Debian's unit of
# the driver that serves the status file (it does nothing until ups.conf has a [koraxmonitor] section).
install(FILES ${KORAX_PACKAGING_DIR}/nut/ups.conf ${KORAX_PACKAGING_DIR}/nut/upsd.conf
  ${KORAX_PACKAGING_DIR}/nut/upsd.users ${KORAX_PACKAGING_DIR}/nut/nut.conf ${KORAX_PACKAGING_DIR}/nut/upsmon.conf
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/nut)
install(FILES ${KORAX_PACKAGING_DIR}/nut/nut-driver-koraxmonitor.conf
  DESTINATION ${KORAX_SYSTEMD_UNIT_DIR}/nut-driver@koraxmonitor.service.d RENAME koraxmonitor.conf)
