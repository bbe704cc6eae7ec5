# The libraries that users' own programs link: the device layer and the two drivers.
#
# board_library(TARGET HEADER...) names a static library libboard-monitors-TARGET.a, so that it cannot
# clash with another package's library in the system's library directory, and makes HEADER... its
# public headers. Users include them as <board-monitors/HEADER>, both from the installed tree
# (include/board-monitors/, cmake/Install.cmake) and in this build, where build/include/board-monitors/
# holds one forwarding header per public header; the project's own sources include them by plain name.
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
