# Chip models of the simulated board: pure code, linked into the preload library (hence PIC).
add_library(sim_chips STATIC
  ${CMAKE_CURRENT_LIST_DIR}/analog_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ds3231_chip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ads1113_chip.cpp)
target_include_directories(sim_chips PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(sim_chips PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(sim_chips PRIVATE product_code)
