# Debian packages with CPack, one per install component:
#   board-monitors      rtc_monitor and adc_monitor, what a board needs
#   board-monitors-dev  the device layer and the drivers as static libraries, for one's own programs
#   board-monitors-sim  the simulated board (boardsim and its preload library)
# `cpack --preset deb` (native tree) or `cpack --preset armhf-deb` (cross tree) makes them all.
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
set(CPACK_COMPONENTS_ALL monitors dev)
list(APPEND CPACK_COMPONENTS_ALL sim)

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

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${BOARD_MONITORS_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Static libraries only: a program built with them needs nothing of this package at run time.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libc6-dev | libc-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "${BOARD_MONITORS_SIM_PACKAGE}, pkg-config")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"device layer and DS3231 and ADS1113 drivers for one's own programs
The library that rtc_monitor and adc_monitor are built on, for writing
one's own C++ programs for chips on the Raspberry Pi's I2C bus 1: a device
layer with I2C over i2c-dev, GPIO through sysfs and a serial port through
termios, and drivers for the DS3231 real-time clock and the ADS1113
converter.

Headers in /usr/include/board-monitors/, static libraries, the pkg-config
module board-monitors and the CMake package BoardMonitors.")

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
#
# The copyright file is in Debian's machine-readable format, with the licence text taken from LICENSE
# (all after its copyright line), indented and with " ." for empty lines. Both files are written only
# when their text changes, so a new configure run does not rebuild the compressed changelog.
set(BOARD_RELEASE_DATE "Tue, 22 Dec 2026 00:00:00 +0000")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE board_license)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
string(REGEX REPLACE "^.*Copyright \\(c\\) ([^\n]*)\n\n" "" board_license_text "${board_license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" board_license_copyright "${board_license}")
set(board_license_copyright ${CMAKE_MATCH_1})
string(REGEX REPLACE "\n+$" "" board_license_text "${board_license_text}")
string(REPLACE "\n\n" "\n.\n" board_license_text "${board_license_text}")
string(REPLACE "\n" "\n " board_license_text " ${board_license_text}")

function(board_write_if_changed path content)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

function(board_package_docs package component)
  set(dir ${PROJECT_BINARY_DIR}/package-docs/${package})
  board_write_if_changed(${dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: board-monitors
Upstream-Contact: ${BOARD_MONITORS_MAINTAINER}

Files: *
Copyright: ${board_license_copyright}
License: Expat

License: Expat
${board_license_text}
")
  board_write_if_changed(${dir}/changelog
"${package} (${PROJECT_VERSION}) unstable; urgency=medium

  * First release: rtc_monitor and adc_monitor for I2C bus 1, the
    simulated board boardsim, and the device layer with both drivers as a
    library for one's own programs.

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
board_package_docs(${BOARD_MONITORS_DEV_PACKAGE} dev)
board_package_docs(${BOARD_MONITORS_SIM_PACKAGE} sim)

if(CMAKE_CROSSCOMPILING)
  set(BOARD_CPACK_PROJECT_CONFIG ${PROJECT_BINARY_DIR}/BoardCPackProjectConfig.cmake)
  file(WRITE ${BOARD_CPACK_PROJECT_CONFIG}
    "# Written by cmake/Packaging.cmake: dpkg-shlibdeps for the cross toolchain's libraries.\n"
    "set(SHLIBDEPS_EXECUTABLE \"${PROJECT_SOURCE_DIR}/scripts/package-shlibdeps-cross\" "
    "${BOARD_DEB_ARCHITECTURE} \"${CMAKE_FIND_ROOT_PATH}/lib\")\n")
  set(CPACK_PROJECT_CONFIG_FILE ${BOARD_CPACK_PROJECT_CONFIG})
endif()

include(CPack)
