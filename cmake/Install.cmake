# Install layout, by component:
#   monitors: bin/rtc_monitor, bin/adc_monitor and their manual pages
#   sim:      bin/boardsim, its preload library in a private directory, and boardsim(1)
#   dev:      the device layer and drivers for users' own programs: include/board-monitors/*.h, the
#             static libraries libboard-monitors-*.a, the pkg-config module board-monitors and the CMake
#             package BoardMonitors, all in the multiarch library directory (lib/x86_64-linux-gnu,
#             lib/arm-linux-gnueabihf) where the compiler says one
# The launcher finds the preload relative to its own location (see sim/preload/CMakeLists.txt), so the installed
# tree works under any prefix and also when a package is only unpacked.
set(BOARD_MONITORS_PACKAGE board-monitors)
set(BOARD_MONITORS_SIM_PACKAGE board-monitors-sim)
set(BOARD_MONITORS_DEV_PACKAGE board-monitors-dev)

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

set(BOARD_INSTALL_CMAKEDIR ${BOARD_INSTALL_LIBDIR}/cmake/BoardMonitors)

install(TARGETS device ds3231 ads1113 EXPORT BoardMonitorsTargets
  ARCHIVE DESTINATION ${BOARD_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/board-monitors COMPONENT dev)
# A stripped install (the packages: CPACK_STRIP_FILES) strips the archives as Debian's dh_strip does:
# debug information and the compiler's notes go, the symbols that a program links against stay.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(archive $<TARGET_FILE_NAME:device> $<TARGET_FILE_NAME:ds3231> $<TARGET_FILE_NAME:ads1113>)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
        --enable-deterministic-archives \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BOARD_INSTALL_LIBDIR}/\${archive}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()
  " COMPONENT dev)
# The generated files find the installed tree relative to their own place, so any prefix works.
install(EXPORT BoardMonitorsTargets NAMESPACE BoardMonitors::
  DESTINATION ${BOARD_INSTALL_CMAKEDIR} COMPONENT dev)
include(CMakePackageConfigHelpers)
# Until 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/BoardMonitorsConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/BoardMonitorsConfig.cmake ${PROJECT_BINARY_DIR}/BoardMonitorsConfigVersion.cmake
  DESTINATION ${BOARD_INSTALL_CMAKEDIR} COMPONENT dev)
# pkg-config wants the prefix spelt out, and it is known only when installing (cmake --install --prefix,
# or /usr in a package), so the module is written then; @ONLY keeps its own ${...} references.
set(prefix @prefix@)
configure_file(${PROJECT_SOURCE_DIR}/cmake/board-monitors.pc.in ${PROJECT_BINARY_DIR}/board-monitors.pc.in @ONLY)
install(CODE "
  set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/board-monitors.pc.in\"
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BOARD_INSTALL_LIBDIR}/pkgconfig/board-monitors.pc\" @ONLY)
  " COMPONENT dev)

# The installed tree works on its own: install into a scratch prefix, then run the installed programs on
# the installed simulated board (cmake/InstallCheck.cmake).
if(BUILD_TESTING)
  add_test(NAME InstalledTree.ProgramsRunOnTheInstalledBoard
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DWORK_DIR=${PROJECT_BINARY_DIR}/install-check
            -DSTATIC_PROGRAMS=${BOARD_STATIC_PROGRAMS}
            "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -P ${PROJECT_SOURCE_DIR}/cmake/InstallCheck.cmake)
endif()
