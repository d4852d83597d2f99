# What cmake --install puts in place, and the Debian package CPack makes of it
# (scripts/package). Included by the top-level CMakeLists.txt.

# Dates in the package follow SOURCE_DATE_EPOCH when it is set, so a rebuild gives the same files.
string(TIMESTAMP KESTRUN_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KESTRUN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(KESTRUN_DIST ${CMAKE_SOURCE_DIR}/dist)
set(KESTRUN_DIST_OUT ${CMAKE_BINARY_DIR}/dist)
file(MAKE_DIRECTORY ${KESTRUN_DIST_OUT})
configure_file(${KESTRUN_DIST}/kestrun.service.in ${KESTRUN_DIST_OUT}/kestrun.service @ONLY)
configure_file(${KESTRUN_DIST}/org.moorvale.Kestrun.metainfo.xml.in
  ${KESTRUN_DIST_OUT}/org.moorvale.Kestrun.metainfo.xml @ONLY)
configure_file(${KESTRUN_DIST}/changelog.in ${KESTRUN_DIST_OUT}/changelog @ONLY)

find_program(GZIP_EXECUTABLE gzip REQUIRED)

# The manual pages come from the programs' own -help, so they cannot disagree with it.
set(KESTRUN_MANPAGES)
foreach(program kestrun kestrun-sim)
  set(extra)
  set(extra_dep)
  if(EXISTS ${KESTRUN_DIST}/${program}.extra.man)
    set(extra ${KESTRUN_DIST}/${program}.extra.man)
    set(extra_dep ${extra})
  endif()
  add_custom_command(
    OUTPUT ${KESTRUN_DIST_OUT}/${program}.1 ${KESTRUN_DIST_OUT}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
      $<TARGET_FILE:manpage> $<TARGET_FILE:${program}> ${PROJECT_VERSION} ${KESTRUN_DIST_OUT}/${program}.1 ${extra}
    COMMAND ${GZIP_EXECUTABLE} -9nkf ${KESTRUN_DIST_OUT}/${program}.1
    DEPENDS manpage ${program} ${extra_dep}
    COMMENT "Writing the manual page of ${program}"
    VERBATIM)
  list(APPEND KESTRUN_MANPAGES ${KESTRUN_DIST_OUT}/${program}.1.gz)
endforeach()
add_custom_command(
  OUTPUT ${KESTRUN_DIST_OUT}/changelog.gz
  COMMAND ${GZIP_EXECUTABLE} -9nkf ${KESTRUN_DIST_OUT}/changelog
  DEPENDS ${KESTRUN_DIST_OUT}/changelog
  VERBATIM)
add_custom_target(kestrun_dist ALL DEPENDS ${KESTRUN_MANPAGES} ${KESTRUN_DIST_OUT}/changelog.gz)

install(TARGETS kestrun kestrun-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compilers' notes in .comment, as Debian's own
# packaging does: nothing at run time reads them.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(program kestrun kestrun-sim)
      set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${program}\")
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${file}\" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"objcopy could not remove .comment from \${file}\")
      endif()
    endforeach()
  endif()")
install(FILES ${KESTRUN_MANPAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KESTRUN_DIST}/org.moorvale.Kestrun.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KESTRUN_DIST_OUT}/org.moorvale.Kestrun.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${KESTRUN_DIST}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
# systemd looks for user units of packages under lib/systemd/user of the prefix.
install(FILES ${KESTRUN_DIST_OUT}/kestrun.service DESTINATION lib/systemd/user)
install(FILES ${KESTRUN_DIST}/copyright ${KESTRUN_DIST_OUT}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Kestrun developers <dev@moorvale.org>")
set(CPACK_PACKAGE_VENDOR "Moorvale")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://moorvale.org/kestrun/")
# The Qt 5 libraries and libdbus the programs link to, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The QML modules the dashboard imports are loaded at run time, not linked, so no tool finds
# them. BlueZ is what the programs talk to.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qml-module-qtquick2, qml-module-qtquick-controls2, \
qml-module-qtquick-layouts, qml-module-qtquick-dialogs, qml-module-qtgraphicaleffects, \
qml-module-qt-labs-settings")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bluez")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bridge from home fitness machines to training applications")
# CPack indents the long description and marks its empty lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kestrun finds a treadmill or an exercise bike over Bluetooth (Domyos, Echelon
Connect Sport, Toorx), reads its live values and drives it, and publishes it
again as a Bluetooth LE fitness machine named PaceRelay, so a training
application rides the machine through the bridge.

It runs with a desktop window, a touch dashboard, or headless as a systemd
user service.")
include(CPack)
