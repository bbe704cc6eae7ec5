# The armhf package's programs, for every 32-bit Raspberry Pi: the same sources built once more in a
# tree of their own (pi-programs/ under this one) with cmake/toolchain-armv6.cmake, as static ARMv6
# executables. This tree's own programs (dynamic, ARMv7, Debian's armhf baseline) stay what its tests
# and the simulated board run: the board's preload library cannot reach a static program.
include(ExternalProject)

set(BOARD_PI_PROGRAMS_DIR ${PROJECT_BINARY_DIR}/pi-programs)
set(BOARD_PI_PROGRAMS_BUILT ${BOARD_PI_PROGRAMS_DIR}/bin/rtc_monitor ${BOARD_PI_PROGRAMS_DIR}/bin/adc_monitor)
ExternalProject_Add(pi_programs
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${BOARD_PI_PROGRAMS_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchain-armv6.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    -DBUILD_TESTING=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target rtc_monitor adc_monitor
  INSTALL_COMMAND ""
  # A Debian build's CFLAGS, CXXFLAGS and LDFLAGS reach the inner build through the environment.
  # The sources are this project's: the inner build decides itself what is out of date.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${BOARD_PI_PROGRAMS_BUILT})
