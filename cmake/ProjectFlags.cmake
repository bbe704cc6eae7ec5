# Compiler settings shared by every target.
#
# project_warnings: the warnings every target is built with. They are errors where the project's own
#                   developers build (the presets and CI set CMAKE_COMPILE_WARNING_AS_ERROR), never in
#                   a plain configure: a newer compiler's new warning must not stop a user's or a
#                   distribution's build.
# product_code:     the programs, the device library and the simulator are plain procedural C++ with no
#                   exceptions and no RTTI; linking --as-needed keeps libstdc++ (whose start-up allocates
#                   an exception pool on the heap) out of programs that use nothing from it.

add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wformat=2 -Wundef -Wcast-qual -Wmissing-declarations)

add_library(product_code INTERFACE)
target_compile_options(product_code INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
target_link_options(product_code INTERFACE -Wl,--as-needed)
target_link_libraries(product_code INTERFACE project_warnings)

# Debian's hardening, on every program, library and test, as `DEB_BUILD_MAINT_OPTIONS=hardening=+all
# dpkg-buildflags` gives it: buffer-overflow checks in the C library's string and I/O functions
# (_FORTIFY_SOURCE, which needs optimisation), stack protector, read-only relocations resolved at start
# (relro, now) and position-independent executables. The static libraries are position-independent too,
# so that a user may also link them into a shared library. Sanitizer builds leave it out: the fortified
# functions bypass the sanitizers' own checks of the same accesses.
option(BOARD_HARDENING "Build with Debian's hardening flags" ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
# A plain `cmake -S . -B dir` builds like the presets, optimised with debug information.
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
if(BOARD_HARDENING)
  add_compile_options(
    -fstack-protector-strong
    -Wformat -Werror=format-security -Wdate-time
    # Paths in debug information and __FILE__ relative to the source tree, so that the same sources
    # build to the same bytes wherever they are checked out.
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  # A level the user's flags set or unset (dpkg-buildflags gives 2 or 3) wins over the default here,
  # which would otherwise redefine it.
  string(FIND "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" "_FORTIFY_SOURCE" user_fortify)
  if(NOT user_fortify EQUAL -1)
    message(STATUS "_FORTIFY_SOURCE as the compiler flags set it")
  elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(STATUS "Debug build: without _FORTIFY_SOURCE, which needs optimisation")
  else()
    add_compile_options(-D_FORTIFY_SOURCE=2)
  endif()
endif()

# Clang 14 writes DWARF 5 by default, which valgrind 3.19 (Debian 12) cannot read; the tests run the
# programs under valgrind. Only the version: whether there is debug information stays the build type's.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options(-fdebug-default-version=4)
endif()
