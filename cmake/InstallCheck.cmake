# Test of the installed tree, run by ctest as a script:
#   cmake -DBUILD_DIR=<build tree> -DWORK_DIR=<scratch dir> [-DEMULATOR=<cmd;args>] -P InstallCheck.cmake
# Installs the build into a fresh prefix, then runs the installed programs on the installed simulated
# board and checks that each prints what the same run of the build tree's programs prints, byte for
# byte, and that this is a real report (so a launcher that misses its preload library, and so a board
# without chips, cannot pass). EMULATOR runs the target's programs in a cross build.
# STATIC_PROGRAMS (an armhf tree): the installed programs are the static ones for every Pi, which the
# board cannot reach, so the installed board runs the build tree's programs instead.

foreach(required BUILD_DIR WORK_DIR)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "InstallCheck.cmake needs -D${required}=...")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE install_status OUTPUT_QUIET ERROR_VARIABLE install_errors)
if(NOT install_status EQUAL 0)
  message(FATAL_ERROR "cmake --install into ${prefix} failed: ${install_errors}")
endif()

foreach(installed bin/rtc_monitor bin/adc_monitor bin/boardsim
                  share/man/man1/rtc_monitor.1.gz share/man/man1/adc_monitor.1.gz share/man/man1/boardsim.1.gz
                  include/board-monitors/DEV_Config.h include/board-monitors/DS3231.h include/board-monitors/ADS1113.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
foreach(library libboardsim_preload.so libboard-monitors-device.a libboard-monitors-ds3231.a
                libboard-monitors-ads1113.a board-monitors.pc BoardMonitorsConfig.cmake BoardMonitorsTargets.cmake)
  file(GLOB_RECURSE installed_library ${prefix}/lib*/${library})
  if(NOT installed_library)
    message(FATAL_ERROR "${library} is not installed under ${prefix}/lib")
  endif()
endforeach()

# Runs one program on a fresh simulated board with virtual time, into the files <name>.out and
# <name>.err (which keep the programs' carriage returns; execute_process's variables drop them), and
# sets <name>_status.
function(run_on_board name bin_dir program)
  execute_process(
    COMMAND ${EMULATOR} ${bin_dir}/boardsim --state ${WORK_DIR}/${name}.state --reset --virtual-time
            ${ARGN} -- ${program}
    RESULT_VARIABLE status OUTPUT_FILE ${WORK_DIR}/${name}.out ERROR_FILE ${WORK_DIR}/${name}.err TIMEOUT 120)
  set(${name}_status ${status} PARENT_SCOPE)
endfunction()

function(same_files first second result_var)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second} RESULT_VARIABLE different)
  if(different)
    set(${result_var} FALSE PARENT_SCOPE)
  else()
    set(${result_var} TRUE PARENT_SCOPE)
  endif()
endfunction()

# One program with board options: the installed and the built program on the installed and the built
# board print the same bytes and end alike, with status 0, and the output holds a line that only a
# working board gives.
set(failures 0)
function(check_installed_run program expected_line)
  set(installed ${program}-installed)
  set(built ${program}-built)
  if(STATIC_PROGRAMS)
    run_on_board(${installed} ${prefix}/bin ${BUILD_DIR}/bin/${program} ${ARGN})
  else()
    run_on_board(${installed} ${prefix}/bin ${prefix}/bin/${program} ${ARGN})
  endif()
  run_on_board(${built} ${BUILD_DIR}/bin ${BUILD_DIR}/bin/${program} ${ARGN})
  same_files(${WORK_DIR}/${installed}.out ${WORK_DIR}/${built}.out same_out)
  same_files(${WORK_DIR}/${installed}.err ${WORK_DIR}/${built}.err same_err)
  file(READ ${WORK_DIR}/${installed}.out output)
  file(READ ${WORK_DIR}/${installed}.err errors)
  # Text reads drop carriage returns too, so the line is looked for in hex, on a byte boundary.
  file(READ ${WORK_DIR}/${installed}.out output_hex HEX)
  string(HEX "${expected_line}" expected_hex)
  string(REGEX MATCH "^(..)*${expected_hex}" found "${output_hex}")
  if(NOT same_out OR NOT same_err OR NOT "${${installed}_status}" STREQUAL "${${built}_status}")
    message(SEND_ERROR "${program} ${ARGN}: the installed and the built tree differ: see ${WORK_DIR}/${program}-*")
  elseif(NOT "${${installed}_status}" STREQUAL "0")
    message(SEND_ERROR "${program} ${ARGN}: status ${${installed}_status} on the installed board:\n${output}${errors}")
  elseif(NOT found)
    message(SEND_ERROR "${program} ${ARGN}: no line '${expected_line}' in\n${output}")
  else()
    return()
  endif()
  math(EXPR failures "${failures} + 1")
  set(failures ${failures} PARENT_SCOPE)
endfunction()

check_installed_run(rtc_monitor "Calendar 2100 1 1\r\n" --sigint-at 12.5)
check_installed_run(adc_monitor "AD : 1.024031\r\n" --voltage 1.024 --sigint-at 3.5)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} run(s) of the installed tree failed")
endif()
message(STATUS "the installed programs run on the installed simulated board as in the build tree")
