# Install layout, by component (debian/*.install put each in its package):
#   monitors: bin/rtc_monitor, bin/adc_monitor and their manual pages
#   sim:      bin/boardsim, its preload library in a private directory, and boardsim(1); with the Pi
#             programs also dynamic builds of rtc_monitor and adc_monitor there
#   dev:      the device layer and drivers for users' own programs: include/board-monitors/*.h, the
#             static libraries libboard-monitors-*.a, the pkg-config module board-monitors and the CMake
#             package BoardMonitors, all in the multiarch library directory (lib/x86_64-linux-gnu,
#             lib/arm-linux-gnueabihf) where the compiler says one
# The launcher finds the preload relative to its own location (see sim/preload/CMakeLists.txt), so the installed
# tree works under any prefix and also when a package is only unpacked.

# The programs for every 32-bit Raspberry Pi (cmake/PiPrograms.cmake) in place of this tree's own: the
# Debian cross build for armhf asks for them (debian/rules, build profile "cross"). The simulated board
# cannot reach a static program, so the board's package then carries this tree's dynamic builds of the
# same two programs in its private directory, where boardsim finds them by name.
option(BOARD_PI_PROGRAMS "Install static ARMv6 programs for every 32-bit Raspberry Pi (armhf cross build)" OFF)
if(BOARD_PI_PROGRAMS)
  include(cmake/PiPrograms.cmake)
  install(PROGRAMS ${BOARD_PI_PROGRAMS_BUILT} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monitors)
  install(TARGETS rtc_monitor adc_monitor
    RUNTIME DESTINATION ${BOARDSIM_PROGRAMS_INSTALL_DIR} COMPONENT sim)
else()
  install(TARGETS rtc_monitor adc_monitor
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT monitors)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/man/rtc_monitor.1 ${PROJECT_SOURCE_DIR}/man/adc_monitor.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT monitors)

# The preload library is private to the launcher, so it lives in a directory of its own rather than
# among the system's shared libraries: BOARDSIM_PRELOAD_INSTALL_DIR (sim/preload/CMakeLists.txt), where the
# launcher looks for it relative to bin/.
# bin/ itself, not CMAKE_INSTALL_BINDIR: the launcher's path to the library starts with "../lib".
install(TARGETS boardsim
  RUNTIME DESTINATION bin COMPONENT sim)
install(TARGETS boardsim_preload
  LIBRARY DESTINATION ${BOARDSIM_PRELOAD_INSTALL_DIR} COMPONENT sim NAMELINK_SKIP)
install(FILES ${PROJECT_SOURCE_DIR}/man/boardsim.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sim)

set(BOARD_INSTALL_CMAKEDIR ${BOARD_INSTALL_LIBDIR}/cmake/BoardMonitors)

install(TARGETS device ds3231 ads1113 EXPORT BoardMonitorsTargets
  ARCHIVE DESTINATION ${BOARD_INSTALL_LIBDIR} COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/board-monitors COMPONENT dev)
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

