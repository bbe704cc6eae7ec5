# Debian packages with CPack, one per install component:
#   board-monitors      rtc_monitor and adc_monitor, what a board needs
#   board-monitors-sim  the simulated board (boardsim and its preload library)
# `cpack --preset deb` (native tree) or `cpack --preset armhf-deb` (cross tree) makes both.
#
# The Architecture field is that of the binaries built here, not the build host's: dpkg-architecture
# maps the compiler's target triplet (x86_64-linux-gnu, arm-linux-gnueabihf) to Debian's name. The
# dependencies come from the binaries through dpkg-shlibdeps; in a cross build through
# scripts/package-shlibdeps-cross, which points it at the cross toolchain's C library.

set(BOARD_MONITORS_MAINTAINER "board-monitors developers <maintainers@board-monitors.invalid>"
  CACHE STRING "Maintainer field of the Debian packages")

find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE BOARD_DEB_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(BOARD_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${BOARD_DEB_ARCHITECTURE})
elseif(CMAKE_CROSSCOMPILING)
  message(WARNING "dpkg-architecture (package dpkg-dev) is missing: the Debian packages of this cross "
    "build would carry the build host's architecture, so they are not configured")
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${BOARD_MONITORS_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${BOARD_MONITORS_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BOARD_MONITORS_MAINTAINER})
# Each component's description starts with its own synopsis line, so no shared summary is prepended;
# CPack indents the rest and turns empty lines into " ." for the control file.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL monitors)
if(TARGET boardsim)
  list(APPEND CPACK_COMPONENTS_ALL sim)
endif()

set(CPACK_DEBIAN_MONITORS_PACKAGE_NAME ${BOARD_MONITORS_PACKAGE})
set(CPACK_DEBIAN_MONITORS_PACKAGE_SUGGESTS "i2c-tools, ${BOARD_MONITORS_SIM_PACKAGE}")
set(CPACK_COMPONENT_MONITORS_DESCRIPTION
"DS3231 clock and ADS1113 converter monitors for the Raspberry Pi
Two command-line programs for chips on I2C bus 1 (/dev/i2c-1):

rtc_monitor sets a DS3231 real-time clock at address 0x68 to 31 December
2099, 23:59:50, in 24-hour mode, then reports its weekday, date, time and
temperature about every 1.1 seconds. Note that it overwrites the time held
in the clock chip.

adc_monitor puts an ADS1113 16-bit converter at address 0x48 into
continuous conversion and prints its input in volts once a second.

Both run until Ctrl-C.")

set(CPACK_DEBIAN_SIM_PACKAGE_NAME ${BOARD_MONITORS_SIM_PACKAGE})
set(CPACK_DEBIAN_SIM_PACKAGE_SUGGESTS "${BOARD_MONITORS_PACKAGE}, i2c-tools")
set(CPACK_COMPONENT_SIM_DESCRIPTION
"simulated I2C board with a DS3231 clock and an ADS1113 converter
boardsim runs unmodified Linux programs on a simulated Raspberry Pi I2C bus 1
carrying a DS3231 real-time clock at 0x68 and an ADS1113 converter at 0x48,
through a preload library that stands in for /dev/i2c-1, /etc/issue and
/sys/class/gpio. Programs see plain reads and writes, I2C_RDWR and SMBus
transfers, as with the i2c-tools.

It offers virtual time, a shared state file that keeps the clock running
between runs, a bus trace, fault injection and SIGINT at a chosen moment,
for testing programs such as those of the board-monitors package without
the hardware.")

# Every Debian package carries a copyright file and a changelog in /usr/share/doc/<package>/.
set(BOARD_RELEASE_DATE "Tue, 22 Dec 2026 00:00:00 +0000")
function(board_package_docs package component)
  set(dir ${PROJECT_BINARY_DIR}/package-docs/${package})
  file(WRITE ${dir}/copyright
"${package}: DS3231 clock and ADS1113 converter monitors for the Raspberry Pi, with a simulated board.

Copyright 2026 the board-monitors developers.

License: not chosen yet; until the project states one, all rights are reserved by the authors.
")
  file(WRITE ${dir}/changelog
"${package} (${PROJECT_VERSION}) unstable; urgency=medium

  * First release: rtc_monitor and adc_monitor for I2C bus 1, and the
    simulated board boardsim.

 -- ${BOARD_MONITORS_MAINTAINER}  ${BOARD_RELEASE_DATE}
")
  add_custom_command(OUTPUT ${dir}/changelog.gz
    COMMAND gzip -9 -n -c ${dir}/changelog > ${dir}/changelog.gz
    DEPENDS ${dir}/changelog
    VERBATIM)
  add_custom_target(package_docs_${component} ALL DEPENDS ${dir}/changelog.gz)
  install(FILES ${dir}/copyright ${dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endfunction()

board_package_docs(${BOARD_MONITORS_PACKAGE} monitors)
if(TARGET boardsim)
  board_package_docs(${BOARD_MONITORS_SIM_PACKAGE} sim)
endif()

if(CMAKE_CROSSCOMPILING)
  set(BOARD_CPACK_PROJECT_CONFIG ${PROJECT_BINARY_DIR}/BoardCPackProjectConfig.cmake)
  file(WRITE ${BOARD_CPACK_PROJECT_CONFIG}
    "# Written by cmake/Packaging.cmake: dpkg-shlibdeps for the cross toolchain's libraries.\n"
    "set(SHLIBDEPS_EXECUTABLE \"${PROJECT_SOURCE_DIR}/scripts/package-shlibdeps-cross\" "
    "${BOARD_DEB_ARCHITECTURE} \"${CMAKE_FIND_ROOT_PATH}/lib\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${BOARD_CPACK_PROJECT_CONFIG})
endif()

include(CPack)
