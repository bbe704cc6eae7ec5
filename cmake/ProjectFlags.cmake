# Compiler settings shared by every target.
#
# project_warnings: warnings are errors everywhere, native and cross.
# product_code:     the programs, the device library and the simulator are plain procedural C++ with no
#                   exceptions and no RTTI; linking --as-needed keeps libstdc++ (whose start-up allocates
#                   an exception pool on the heap) out of programs that use nothing from it.

add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Werror
  -Wshadow -Wformat=2 -Wundef -Wcast-qual -Wmissing-declarations)

add_library(product_code INTERFACE)
target_compile_options(product_code INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
target_link_options(product_code INTERFACE -Wl,--as-needed)
target_link_libraries(product_code INTERFACE project_warnings)
