# The programs for every 32-bit Raspberry Pi: ARMv6 with VFPv2 (the ARM1176 of the Pi 1 and Zero) runs
# them, and so does every later Pi. Debian's armhf compiler cannot make such code (its C library and
# start-up files are ARMv7 and Thumb-2), so Debian's armel compiler (package g++-arm-linux-gnueabi) makes
# it: ARM state, VFP instructions with the soft-float calling convention, and a static link, so that the
# executables carry their own C library and run on any Raspbian from 10 on, whatever its C library.
# Only the two programs are built with this file (cmake/PiPrograms.cmake); the simulated board and the
# tests are the armhf tree's.
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(CROSS_TRIPLET arm-linux-gnueabi)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)

set(ARMV6_FLAGS "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -marm")
set(CMAKE_C_FLAGS_INIT "${ARMV6_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ARMV6_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# A static program needs no -L prefix; the CPU is the Pi 1's.
find_program(ARMV6_QEMU qemu-arm)
if(ARMV6_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARMV6_QEMU} -cpu arm1176)
endif()
