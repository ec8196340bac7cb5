# Reads pins.json, the one list of pinned downloads: per entry its address ("url"), and once
# scripts/record-pins has downloaded it on a machine with internet, its "sha256" and "bytes" (and for an
# archive with an "executable" member, that member's "executableSha256"). An entry without a digest is
# compiled in as unknown, and its installer refuses. The values reach one source file as definitions.
#
# Also runs as a script: cmake -DPINS_FILE=pins.json -P cmake/QuarnPins.cmake prints the definitions.

# The definitions for `file`, in `out`: QUARN_PIN_<ENTRY>_URL, _SHA256, _BYTES, _EXECUTABLE_SHA256.
function(quarn_pin_definitions file out)
  file(READ "${file}" _text)
  set(_definitions)
  foreach(_entry ollama uv)
    string(TOUPPER "${_entry}" _name)
    string(JSON _url ERROR_VARIABLE _missing GET "${_text}" ${_entry} url)
    if(_missing)
      message(FATAL_ERROR "${file}: ${_entry}.url: missing (${_missing})")
    endif()
    # The address becomes a C string on a compile line: plain address characters only.
    if(NOT _url MATCHES "^https?://[A-Za-z0-9._~:/%+-]+$")
      message(FATAL_ERROR "${file}: ${_entry}.url: not an http(s) address: ${_url}")
    endif()
    list(APPEND _definitions "QUARN_PIN_${_name}_URL=\"${_url}\"")
    foreach(_key sha256 executableSha256)
      string(JSON _digest ERROR_VARIABLE _missing GET "${_text}" ${_entry} ${_key})
      string(JSON _type ERROR_VARIABLE _ignored TYPE "${_text}" ${_entry} ${_key})
      if(_missing)
        set(_digest "")
      elseif(NOT _type STREQUAL "STRING" OR NOT _digest MATCHES "^[0-9a-f]+$" OR NOT _digest MATCHES "^................................................................$")
        message(FATAL_ERROR "${file}: ${_entry}.${_key}: not 64 lower-case hexadecimal digits: ${_digest}")
      elseif(_digest MATCHES "^0+$")
        # All zeros marks a digest not recorded yet in the program; no file hashes to it.
        message(FATAL_ERROR "${file}: ${_entry}.${_key}: all zeros is no file's SHA-256: ${_digest}")
      endif()
      if(_key STREQUAL "sha256")
        list(APPEND _definitions "QUARN_PIN_${_name}_SHA256=\"${_digest}\"")
      else()
        list(APPEND _definitions "QUARN_PIN_${_name}_EXECUTABLE_SHA256=\"${_digest}\"")
      endif()
    endforeach()
    string(JSON _bytes ERROR_VARIABLE _missing GET "${_text}" ${_entry} bytes)
    string(JSON _type ERROR_VARIABLE _ignored TYPE "${_text}" ${_entry} bytes)
    if(_missing)
      set(_bytes 0)
    elseif(NOT _type STREQUAL "NUMBER" OR NOT _bytes MATCHES "^[1-9][0-9]*$" OR _bytes GREATER 1099511627776)
      message(FATAL_ERROR "${file}: ${_entry}.bytes: not a positive byte count: ${_bytes}")
    endif()
    list(APPEND _definitions "QUARN_PIN_${_name}_BYTES=${_bytes}")
  endforeach()
  set(${out} "${_definitions}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND PINS_FILE)
  quarn_pin_definitions("${PINS_FILE}" _printed)
  foreach(_line ${_printed})
    message("${_line}")
  endforeach()
endif()
