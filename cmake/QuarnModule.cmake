# A module is every .cpp in its folder and the area folders below it; new files need no CMake edit. A
# Modules/ folder holds the code of shared modules (quarn_own_module), which the library only loads.
function(quarn_module name)
  file(GLOB_RECURSE _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/Modules/")
  if(_sources)
    add_library(${name} STATIC ${_sources})
    quarn_precompiled_headers(${name})
    quarn_unity_by_folder(${name} ${_sources})
    set(_scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${name} ${_scope} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} ${_scope} ${ARGN})
endfunction()

# A shared module of ours (QuarnSupport/OwnModule.h), `name`.so in the build's modules folder: the code that
# calls an engine, which only the module links. Only its entry is exported; every symbol it uses comes from
# the libraries it links, since the programs that load it export none.
function(quarn_own_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${QUARN_MODULE_FOLDER}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON UNITY_BUILD OFF)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
  # The sanitizers' run-times are found in the program that loads the module.
  if(NOT QUARN_ASAN AND NOT QUARN_TSAN)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
