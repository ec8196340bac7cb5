# The SONAME of lib<library>.so among the libraries a pkg-config module (found under `prefix`) links, read
# at configure time: a library loaded at run time by that name is the one whose headers the build used.
function(quarn_pkg_config_soname out prefix library)
  foreach(_path ${${prefix}_LINK_LIBRARIES})
    get_filename_component(_file "${_path}" NAME)
    if(NOT _file STREQUAL "lib${library}.so")
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${_path}"
      OUTPUT_VARIABLE _headers ERROR_VARIABLE _errors RESULT_VARIABLE _status)
    if(_status EQUAL 0 AND _headers MATCHES "SONAME +([^ \t\r\n]+)")
      set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
    message(FATAL_ERROR "${_path} names no SONAME: ${_errors}")
  endforeach()
  message(FATAL_ERROR "lib${library}.so is not among ${prefix}'s libraries: ${${prefix}_LINK_LIBRARIES}")
endfunction()
