# Tests of the chip models: the analog input, the DS3231 and the ADS1113, driven through their
# register interfaces.
project_add_test_executable(test_sim_chips
  ${CMAKE_CURRENT_LIST_DIR}/test_analog_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ds3231_chip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_ads1113_chip.cpp)
target_link_libraries(test_sim_chips PRIVATE sim_chips)
gtest_discover_tests(test_sim_chips)
