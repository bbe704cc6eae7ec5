# Install layout, by component:
#   monitors: bin/rtc_monitor, bin/adc_monitor and their manual pages
#   sim:      bin/boardsim, its preload library in a private directory, and boardsim(1)
# The launcher finds the preload relative to its own location (see sim/preload/CMakeLists.txt), so the installed
# tree works under any prefix and also when a package is only unpacked.
include(GNUInstallDirs)

set(BOARD_MONITORS_PACKAGE board-monitors)
set(BOARD_MONITORS_SIM_PACKAGE board-monitors-sim)

# An armhf tree installs the programs that run on every 32-bit Pi (cmake/PiPrograms.cmake) in place of
# its own ARMv7 ones, with the lintian override that their static link needs.
if(CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  include(cmake/PiPrograms.cmake)
  install(PROGRAMS ${BOARD_PI_PROGRAMS} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monitors)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/board-monitors.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${BOARD_MONITORS_PACKAGE}
    COMPONENT monitors)
  set(BOARD_STATIC_PROGRAMS ON)
else()
  install(TARGETS rtc_monitor adc_monitor
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monitors)
  set(BOARD_STATIC_PROGRAMS OFF)
endif()

# Manual pages go out compressed, as Debian wants them; -n keeps the name and time stamp out of the
# gzip header so that every build gives the same bytes.
function(board_install_man_page page component)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${source} > ${compressed}
    DEPENDS ${source}
    COMMENT "Compressing manual page ${page}"
    VERBATIM)
  string(REPLACE "." "_" target man_${page})
  add_custom_target(${target} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

board_install_man_page(rtc_monitor.1 monitors)
board_install_man_page(adc_monitor.1 monitors)

# The preload library is private to the launcher, so it lives in a directory of its own rather than
# among the system's shared libraries: BOARDSIM_PRELOAD_INSTALL_DIR (sim/preload/CMakeLists.txt), where the
# launcher looks for it relative to bin/.
# bin/ itself, not CMAKE_INSTALL_BINDIR: the launcher's path to the library starts with "../lib".
install(TARGETS boardsim
  RUNTIME DESTINATION bin COMPONENT sim)
install(TARGETS boardsim_preload
  LIBRARY DESTINATION ${BOARDSIM_PRELOAD_INSTALL_DIR} COMPONENT sim NAMELINK_SKIP)
board_install_man_page(boardsim.1 sim)

# The installed tree works on its own: install into a scratch prefix, then run the installed programs on
# the installed simulated board (cmake/InstallCheck.cmake).
if(BUILD_TESTING)
  add_test(NAME InstalledTree.ProgramsRunOnTheInstalledBoard
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK_DIR=${PROJECT_BINARY_DIR}/install-check
            -DSTATIC_PROGRAMS=${BOARD_STATIC_PROGRAMS}
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -P ${PROJECT_SOURCE_DIR}/cmake/InstallCheck.cmake)
endif()
