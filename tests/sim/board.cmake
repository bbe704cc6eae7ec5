# Tests of the simulated board: the preload and the launcher, end to end through real programs.

# Helper programs that the tests run on the board.
add_executable(board_probe ${CMAKE_CURRENT_LIST_DIR}/board_probe.cpp)
target_link_libraries(board_probe PRIVATE project_warnings)
set_target_properties(board_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)

# Built fortified, so that its open/openat/read calls go through __open_2, __openat_2 and __read_chk.
add_executable(board_probe_fortified ${CMAKE_CURRENT_LIST_DIR}/board_probe_fortified.cpp)
target_compile_options(board_probe_fortified PRIVATE -O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
target_link_libraries(board_probe_fortified PRIVATE project_warnings)
set_target_properties(board_probe_fortified PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)

add_executable(board_probe_fstream ${CMAKE_CURRENT_LIST_DIR}/board_probe_fstream.cpp)
target_link_libraries(board_probe_fstream PRIVATE project_warnings)
set_target_properties(board_probe_fstream PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)

project_add_test_executable(test_board
  ${CMAKE_CURRENT_LIST_DIR}/test_board_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_board_i2c_tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_board_faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_board_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_board_time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_board_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_board_entries.cpp)
target_link_libraries(test_board PRIVATE testsupport)
target_compile_definitions(test_board PRIVATE BOARD_TEST_DIR="${PROJECT_BINARY_DIR}/tests")
add_dependencies(test_board boardsim board_probe board_probe_fortified board_probe_fstream rtc_monitor)
gtest_discover_tests(test_board DISCOVERY_MODE PRE_TEST)
