# What keeps a cold build cheap: a fast linker, line-table debug information and unity batches.
# scripts/build-report measures the effect of each.

# The linker: mold, else lld, else the compiler's default. QUARN_LINKER names one (mold, lld, gold, bfd).
set(QUARN_LINKER "" CACHE STRING "Linker passed to -fuse-ld; empty picks mold, else lld, when installed")
include(CheckLinkerFlag)
set(_linker_used default)
if(QUARN_LINKER)
  set(_linkers ${QUARN_LINKER})
else()
  set(_linkers mold lld)
endif()
foreach(_linker ${_linkers})
  # A linker installed after the first configure is found on the next one.
  find_program(QUARN_LINKER_${_linker} NAMES ${_linker} ld.${_linker})
  if(NOT QUARN_LINKER_${_linker})
    continue()
  endif()
  check_linker_flag(CXX -fuse-ld=${_linker} QUARN_LINKER_${_linker}_WORKS)
  if(QUARN_LINKER_${_linker}_WORKS)
    add_link_options(-fuse-ld=${_linker})
    set(_linker_used ${_linker})
    break()
  endif()
endforeach()
if(QUARN_LINKER AND _linker_used STREQUAL "default")
  message(FATAL_ERROR "QUARN_LINKER=${QUARN_LINKER} is not installed or does not work with ${CMAKE_CXX_COMPILER}")
endif()
set(QUARN_LINKER_USED ${_linker_used} CACHE INTERNAL "The linker the build uses")

# mold and lld resolve a symbol against any archive on the line, wherever it stands. The C++ library comes
# last, so a program's reference to, say, std::string's destructor (which GoogleTest, OpenCV or
# cpp-httplib also make) was met by the inline copy in some object of our own libraries, and that object came
# in with everything it calls: every test program then loaded Tesseract, OpenCV, pango and espeak at start.
# Named first, the shared C++ library meets those references, and a program takes only the objects it uses.
# The sanitizers' runtimes must come before it, so their builds keep the usual order.
if(NOT QUARN_ASAN AND NOT QUARN_TSAN)
  add_link_options(-lstdc++)
endif()

# Line tables (-g1) are enough for backtraces, sanitizer reports and profiles, and cost a third of the
# compile time and most of the link time that full debug information does. QUARN_DEBUG_INFO=full gives -g.
set(QUARN_DEBUG_INFO lines CACHE STRING "Debug information of Debug and RelWithDebInfo builds: lines (-g1) or full (-g)")
set_property(CACHE QUARN_DEBUG_INFO PROPERTY STRINGS lines full)
if(QUARN_DEBUG_INFO STREQUAL "lines")
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
elseif(NOT QUARN_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "QUARN_DEBUG_INFO must be lines or full, not ${QUARN_DEBUG_INFO}")
endif()

# GCC collects its garbage each time its heap has grown by 30% over at least 128 MB (defaults sized for
# small machines); a compile of a unity batch crosses that many times. Collecting at 256 MB and at each
# doubling cuts the compile's CPU time by about a tenth for some hundred MB more at its peak.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=100 --param=ggc-min-heapsize=262144)
endif()

# Precompiled headers: the heavy standard headers and nlohmann/json, compiled once for every library,
# tool and benchmark (QuarnPrecompiled), and once more with GoogleTest for the test programs. Off by default:
# with the unity batches GCC spends longer loading the 150 MB header into every batch than it saves in
# parsing; scripts/build-report measured a cold build at 3,850 CPU seconds with them and 3,080 without.
option(QUARN_PCH "Precompiled headers" OFF)
# The test programs' precompiled headers alone: GoogleTest, the standard library and nlohmann/json for all,
# with Qt for the application's. The test programs are compiled unoptimized, so parsing those headers is
# most of their time; clang reads from a precompiled header only what a file uses, and this is on with it.
# GCC loads the whole header into every program and gains nothing.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_test_pch_default ON)
else()
  set(_test_pch_default OFF)
endif()
option(QUARN_TEST_PCH "Precompiled headers of the test programs" ${_test_pch_default})
set(QUARN_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <deque> <filesystem> <fstream> <functional>
  <future> <iostream> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <unordered_map> <utility> <variant> <vector> <nlohmann/json.hpp>)
set(QUARN_TEST_PCH_HEADERS ${QUARN_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)
set(QUARN_APP_TEST_PCH_HEADERS ${QUARN_TEST_PCH_HEADERS} <QtCore> <QtGui> <QtWidgets> <QtTest>)

if(QUARN_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/QuarnPrecompiled.cpp "// Holds the shared precompiled header.\n")
  add_library(QuarnPrecompiled OBJECT ${CMAKE_BINARY_DIR}/QuarnPrecompiled.cpp)
  target_link_libraries(QuarnPrecompiled PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(QuarnPrecompiled PRIVATE ${QUARN_PCH_HEADERS})
endif()

# Gives `target` the shared precompiled header of the libraries.
function(quarn_precompiled_headers target)
  if(QUARN_PCH)
    target_precompile_headers(${target} REUSE_FROM QuarnPrecompiled)
  endif()
endfunction()

# Unity builds: the source files of each library, tool and test program compiled together in batches, so
# that headers are parsed and the templates they share (nlohmann/json, GoogleTest, the standard library)
# instantiated and optimized once per batch instead of once per file. Names in anonymous namespaces must
# therefore be unique within a target.
option(QUARN_UNITY "Unity builds of every target" ON)
set(QUARN_UNITY_BATCH_SIZE 16 CACHE STRING "Source files compiled together in one unity batch")
set(CMAKE_UNITY_BUILD ${QUARN_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QUARN_UNITY_BATCH_SIZE})

# A library's unity batches stay inside one area folder: a program that uses one area then links only that
# area's objects, and with them only the outside libraries that area needs.
function(quarn_unity_by_folder target)
  if(NOT QUARN_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  foreach(_source ${ARGN})
    get_filename_component(_folder ${_source} DIRECTORY)
    file(RELATIVE_PATH _area ${CMAKE_CURRENT_SOURCE_DIR} ${_folder})
    string(MAKE_C_IDENTIFIER "area_${_area}" _key)
    if(NOT DEFINED _count_${_key})
      set(_count_${_key} 0)
    endif()
    math(EXPR _batch "${_count_${_key}} / ${QUARN_UNITY_BATCH_SIZE}")
    math(EXPR _count_${_key} "${_count_${_key}} + 1")
    set_source_files_properties(${_source} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${_key}_${_batch}")
  endforeach()
endfunction()

# Test code is compiled for a quick build: unoptimized, it costs about a third less compile time than -O2
# on GoogleTest-heavy files (and a fifth less than -Og), and what it tests is not in it: the libraries,
# tools and stand-in servers under test keep the build type's level. Empty keeps the build type's level
# for tests too.
set(QUARN_TEST_OPTIMIZATION -O0 CACHE STRING "Optimization of test code in optimized builds; empty keeps the build type's")

function(quarn_test_optimization target)
  if(QUARN_TEST_OPTIMIZATION)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:${QUARN_TEST_OPTIMIZATION}>)
  endif()
endfunction()
