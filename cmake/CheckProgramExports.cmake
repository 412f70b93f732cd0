# Fails when a program or the window module exports a function other than the ones named: a library loaded
# into the process later (WebKit, a card vendor's module) would bind its own calls of the same libstdc++
# template instances to ours (see cmake/program-exports.map). Data the program holds for a library (copy
# relocations such as `stderr`) may stay exported.
#   cmake -DNM=<nm> -DFILES=<file;file...> -P CheckProgramExports.cmake
cmake_policy(VERSION 3.25)
set(_allowed __asan_default_options __lsan_default_suppressions dravik_web_shell_create)
set(_failures "")
foreach(_file IN LISTS FILES)
  execute_process(COMMAND "${NM}" -D --defined-only "${_file}" RESULT_VARIABLE _rc OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "exports: ${NM} could not read ${_file}: ${_err}")
  endif()
  string(REPLACE "\n" ";" _lines "${_out}")
  foreach(_line IN LISTS _lines)
    # "<address> <type> <name>": T, W and i are functions.
    if(_line MATCHES "^[0-9a-f]+ ([TWi]) ([^ ]+)$")
      string(REGEX REPLACE "@.*$" "" _name "${CMAKE_MATCH_2}")
      if(NOT _name IN_LIST _allowed)
        string(APPEND _failures "  ${_file}: ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
      endif()
    endif()
  endforeach()
endforeach()
if(_failures)
  message(FATAL_ERROR "exports: functions exported beyond the named ones:\n${_failures}")
endif()
message(STATUS "exports: only the named functions are exported")
