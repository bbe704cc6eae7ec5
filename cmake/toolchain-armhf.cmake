# Cross build for 32-bit ARM with hardware floating point (Debian's armhf, as on Raspbian), with
# Debian's arm-linux-gnueabihf compiler (package g++-arm-linux-gnueabihf).
#
# Debian's armhf compiler makes ARMv7 code (Thumb-2, VFPv3-D16): the programs built here run on a Pi 2
# and later. The libraries for users' own programs (board-monitors-dev) are compiled for every Pi
# instead, as Raspbian compiles: ARMv6 with VFPv2 in the same hard-float ABI (BOARD_LIBRARY_ARCH_FLAGS,
# applied by cmake/Library.cmake), so that they link into a program built on a Pi 1 or Zero too. ARMv6
# has no Thumb-2 and Thumb-1 has no hard-float ABI, hence -marm; without -mfpu=vfp the compiler takes
# ARMv6 for a core without an FPU and refuses -mfloat-abi=hard. Only the libraries: the simulated
# board shares 64-bit atomic counters between processes, which plain ARMv6 lacks (no LDREXD).
#
# Programs built here run on this machine under qemu-user (package qemu-user): ctest and GoogleTest's
# test discovery start them through CMAKE_CROSSCOMPILING_EMULATOR, and the -L prefix lets qemu find the
# armhf dynamic loader and C library that the cross compiler links against.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(ARMHF_TRIPLET arm-linux-gnueabihf)
set(ARMHF_SYSROOT /usr/${ARMHF_TRIPLET})

set(CMAKE_C_COMPILER ${ARMHF_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ARMHF_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ARMHF_TRIPLET})
set(BOARD_LIBRARY_ARCH_FLAGS -march=armv6 -mfpu=vfp -mfloat-abi=hard -marm)

find_program(ARMHF_QEMU qemu-arm)
if(ARMHF_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARMHF_QEMU} -L ${ARMHF_SYSROOT})
endif()

# Headers, libraries and CMake packages come from the armhf tree only, never from the host's /usr: the
# host's amd64 GTest package must not be picked up (GoogleTest is then built from /usr/src/googletest).
# Programs (compilers, qemu, dpkg-shlibdeps) are the host's.
set(CMAKE_FIND_ROOT_PATH ${ARMHF_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

