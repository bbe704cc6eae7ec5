# The libraries that users' own programs link: the device layer and the two drivers.
#
# board_library(TARGET HEADER...) names a static library libboard-monitors-TARGET.a, so that it cannot
# clash with another package's library in the system's library directory, and makes HEADER... its
# public headers. Users include them as <board-monitors/HEADER>, both from the installed tree
# (include/board-monitors/, cmake/Install.cmake) and in this build, where build/include/board-monitors/
# holds one forwarding header per public header; the project's own sources include them by plain name.
# On 32-bit ARM with hardware floating point (armhf, as Raspbian) the libraries for users' own programs
# are compiled for every Pi, as Raspbian compiles: ARMv6 with VFPv2 in the same hard-float ABI, so that
# they link into a program built on a Pi 1 or Zero. Debian's armhf compiler makes ARMv7 and Thumb-2 code
# by default; ARMv6 has no Thumb-2 and Thumb-1 has no hard-float ABI, hence -marm; without -mfpu=vfp the
# compiler takes ARMv6 for a core without an FPU and refuses -mfloat-abi=hard. Only the libraries: the
# simulated board shares 64-bit atomic counters between processes, which plain ARMv6 lacks (no LDREXD).
if(NOT DEFINED BOARD_LIBRARY_ARCH_FLAGS AND CMAKE_LIBRARY_ARCHITECTURE STREQUAL "arm-linux-gnueabihf")
  set(BOARD_LIBRARY_ARCH_FLAGS -march=armv6 -mfpu=vfp -mfloat-abi=hard -marm)
endif()

function(board_library target)
  set(headers)
  foreach(header ${ARGN})
    list(APPEND headers ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/include/board-monitors/${header}
      CONTENT "#include \"${CMAKE_CURRENT_SOURCE_DIR}/${header}\"\n")
  endforeach()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME board-monitors-${target} PUBLIC_HEADER "${headers}")
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The compiler settings are the project's own and stay out of the installed targets.
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:product_code>)
  # The oldest processor that users' programs run on, where the toolchain names one (toolchain-armhf).
  if(BOARD_LIBRARY_ARCH_FLAGS)
    target_compile_options(${target} PRIVATE ${BOARD_LIBRARY_ARCH_FLAGS})
  endif()
endfunction()
