# Cross build for 32-bit ARM with hardware floating point (Debian's armhf, as on Raspbian), with
# Debian's arm-linux-gnueabihf compiler (package g++-arm-linux-gnueabihf).
#
# Debian's armhf toolchain makes ARMv7 code (Thumb-2, VFPv3-D16) against Debian 12's C library: this
# tree's binaries run the tests and the simulated board. The armhf package's two programs, which must
# run on every 32-bit Pi (the Pi 1 and Zero are ARMv6) and on older Raspbian releases, are built again
# with cmake/toolchain-armv6.cmake (see cmake/PiPrograms.cmake). The libraries for users' own programs
# (board-monitors-dev) are compiled for every Pi too (cmake/Library.cmake).
#
# Programs built here run on this machine under qemu-user (package qemu-user): ctest and GoogleTest's
# test discovery start them through CMAKE_CROSSCOMPILING_EMULATOR, and the -L prefix lets qemu find the
# armhf dynamic loader and C library that the cross compiler links against.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CROSS_TRIPLET arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)

find_program(ARMHF_QEMU qemu-arm)
if(ARMHF_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARMHF_QEMU} -L ${CROSS_SYSROOT})
endif()
