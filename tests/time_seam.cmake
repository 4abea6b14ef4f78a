# Fails when a file of core or cli/src other than the real clock reads the time or sleeps by
# itself, or when a file of core writes to standard error by itself: time and diagnostics
# reach that code through its Env (a Clock and a Diagnostics sink), so tests can replace both.
#   cmake -DSOURCE_DIR=<repository> -P time_seam.cmake
cmake_minimum_required(VERSION 3.25)
set(_found "")
file(GLOB_RECURSE _files "${SOURCE_DIR}/core/src/*.cpp" "${SOURCE_DIR}/core/src/*.hpp"
     "${SOURCE_DIR}/core/include/*.hpp" "${SOURCE_DIR}/cli/src/*.cpp"
     "${SOURCE_DIR}/cli/src/*.hpp")
foreach(_file IN LISTS _files)
  file(RELATIVE_PATH _name "${SOURCE_DIR}" "${_file}")
  file(STRINGS "${_file}" _lines)
  set(_n 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _n "${_n} + 1")
    if(NOT _name STREQUAL "core/src/clock.cpp" AND
       _line MATCHES "(steady_clock|system_clock|high_resolution_clock)::now|this_thread::sleep_|sleep_for\\(")
      string(APPEND _found "  ${_name}:${_n}: ${_line}\n")
    endif()
    if(_name MATCHES "^core/" AND NOT _name MATCHES "^core/(src|include)/(fd_write|diagnostics)\\." AND
       _line MATCHES "write_stderr_line|std::cerr|STDERR_FILENO|fprintf\\(stderr")
      string(APPEND _found "  ${_name}:${_n}: ${_line}\n")
    endif()
  endforeach()
endforeach()
if(NOT _found STREQUAL "")
  message(FATAL_ERROR "Time or diagnostics outside their seam:\n${_found}")
endif()
