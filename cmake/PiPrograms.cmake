# The armhf package's programs, for every 32-bit Raspberry Pi: the same sources built once more in a
# tree of their own (pi-programs/ under this one) with cmake/toolchain-armv6.cmake, as static ARMv6
# executables. This tree's own programs (dynamic, ARMv7, Debian's armhf baseline) stay what its tests,
# scripts/test-armhf and the simulated board run: the board's preload library cannot reach a static
# program.
include(ExternalProject)

set(BOARD_PI_PROGRAMS_DIR ${PROJECT_BINARY_DIR}/pi-programs)
# Stripped copies are what gets installed: CPack strips only the binaries of install(TARGETS).
set(BOARD_PI_PROGRAMS ${BOARD_PI_PROGRAMS_DIR}/stripped/rtc_monitor ${BOARD_PI_PROGRAMS_DIR}/stripped/adc_monitor)
set(strip_commands COMMAND ${CMAKE_COMMAND} -E make_directory ${BOARD_PI_PROGRAMS_DIR}/stripped)
foreach(program rtc_monitor adc_monitor)
  list(APPEND strip_commands COMMAND ${CMAKE_STRIP} --strip-all --remove-section=.comment
    -o ${BOARD_PI_PROGRAMS_DIR}/stripped/${program} ${BOARD_PI_PROGRAMS_DIR}/bin/${program})
endforeach()
ExternalProject_Add(pi_programs
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${BOARD_PI_PROGRAMS_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-armv6.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DBUILD_TESTING=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target rtc_monitor adc_monitor
  INSTALL_COMMAND ${strip_commands}
  # The sources are this project's: the inner build decides itself what is out of date.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${BOARD_PI_PROGRAMS})
