# CMake package BoardMonitors: the board-monitors device layer and its DS3231 and ADS1113 drivers.
#
#   find_package(BoardMonitors 0.1 REQUIRED)
#   target_link_libraries(my_program PRIVATE BoardMonitors::ds3231 BoardMonitors::ads1113)
#
# Targets: BoardMonitors::device (the device layer: I2C, sysfs GPIO, serial port), and the drivers
# BoardMonitors::ds3231 and BoardMonitors::ads1113, each of which brings the device layer with it.
# Headers: #include <board-monitors/DEV_Config.h>, <board-monitors/DS3231.h>, <board-monitors/ADS1113.h>.
# The device layer links the thread library (pthread_sigmask), which C libraries before glibc 2.34
# keep apart from libc: Threads::Threads must exist before the targets that name it.
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include(${CMAKE_CURRENT_LIST_DIR}/BoardMonitorsTargets.cmake)
