# The simulated board: the preload library that gives a process the simulated bus, issue file, GPIO
# tree and clock, and the boardsim launcher that runs a program with it.

# Where the launcher looks for the library, relative to its own directory: build/bin -> build/lib in the
# build tree; installed (cmake/Install.cmake), <prefix>/bin -> a private directory under <prefix>/lib,
# as Debian wants for a library that only this program loads.
set(BOARDSIM_PRELOAD_RELATIVE_PATH "../lib/libboardsim_preload.so" CACHE STRING
  "Path of libboardsim_preload.so relative to the directory of boardsim")
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(BOARDSIM_PRELOAD_INSTALL_DIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/board-monitors-sim)
else()
  set(BOARDSIM_PRELOAD_INSTALL_DIR lib/board-monitors-sim)
endif()
set(BOARDSIM_PRELOAD_INSTALL_DIR ${BOARDSIM_PRELOAD_INSTALL_DIR} PARENT_SCOPE)

# Pieces both sides use: the state file, fault names, seconds, and the C library's own entry points.
add_library(boardsim_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/board_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/decimal_seconds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/real_libc.cpp)
target_include_directories(boardsim_core PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(boardsim_core PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden)
target_link_libraries(boardsim_core PUBLIC sim_chips ${CMAKE_DL_LIBS} PRIVATE product_code)

# The board itself: bus routing and i2c-dev semantics, the issue file, the GPIO tree, sleeps and the
# trace. Everything but the replaced C library entry points, so it can also run in-process (fuzzing).
add_library(boardsim_bus STATIC
  ${CMAKE_CURRENT_LIST_DIR}/board_setup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_sleep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_sigint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/i2c_dev.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fd_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpio_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/issue_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace.cpp)
target_compile_options(boardsim_bus PRIVATE -U_FORTIFY_SOURCE)
set_target_properties(boardsim_bus PROPERTIES POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(boardsim_bus PUBLIC boardsim_core PRIVATE product_code)

add_library(boardsim_preload SHARED ${CMAKE_CURRENT_LIST_DIR}/preload.cpp)
# Only the replaced C library entry points are exported; the library's own functions and the chip
# models stay private, so no program symbol can stand in for them. The replacements must be the plain
# functions, never the fortified inline wrappers of the C library's headers.
set_target_properties(boardsim_preload PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(boardsim_preload PRIVATE -U_FORTIFY_SOURCE)
target_link_options(boardsim_preload PRIVATE -Wl,--exclude-libs,ALL -Wl,-z,defs)
target_link_libraries(boardsim_preload PRIVATE boardsim_bus boardsim_core sim_chips product_code)

add_executable(boardsim ${CMAKE_CURRENT_LIST_DIR}/launcher.cpp ${CMAKE_CURRENT_LIST_DIR}/emulated_exec.cpp)
target_compile_definitions(boardsim PRIVATE BOARDSIM_PRELOAD_RELATIVE_PATH="${BOARDSIM_PRELOAD_RELATIVE_PATH}"
  BOARDSIM_PRELOAD_INSTALLED_RELATIVE_PATH="../${BOARDSIM_PRELOAD_INSTALL_DIR}/libboardsim_preload.so")
# A cross build tested under qemu-user: programs that the kernel cannot run go through the emulator.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " boardsim_target_emulator)
  target_compile_definitions(boardsim PRIVATE BOARDSIM_TARGET_EMULATOR="${boardsim_target_emulator}")
endif()
target_link_libraries(boardsim PRIVATE boardsim_core sim_chips product_code)
# Building the launcher builds the library it runs programs with.
add_dependencies(boardsim boardsim_preload)

# Installed by cmake/Install.cmake (component sim), the library into BOARDSIM_PRELOAD_INSTALL_DIR.
