# The part that the cross toolchain files share: Debian's cross compiler for CROSS_TRIPLET (set by the
# including file) and its tree /usr/<triplet>.
#
# Headers, libraries and CMake packages come from that tree only, never from the host's /usr: the
# host's amd64 GTest package must not be picked up (GoogleTest is then built from /usr/src/googletest).
# Programs (compilers, qemu, dpkg-shlibdeps) are the host's.
set(CMAKE_SYSTEM_NAME Linux)

set(CROSS_SYSROOT /usr/${CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CROSS_TRIPLET})

set(CMAKE_FIND_ROOT_PATH ${CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
