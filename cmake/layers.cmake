# The layers point one way: a source file may include headers of its own
# layer and of the layers below it, never of one above. Checked at every
# configure, so a wrong include fails the build before anything compiles.
#
# Headers belong to the layer of their folder; a source file to the layer
# of the library that builds it.

# Rank and name of each folder's layer, lowest first.
set(UNFURL_LAYER_foundation 0 foundation)
set(UNFURL_LAYER_helpers 1 helpers)
set(UNFURL_LAYER_ui 1 ui)
set(UNFURL_LAYER_utils 2 utils)
set(UNFURL_LAYER_config 3 config)
set(UNFURL_LAYER_app 4 controller)
set(UNFURL_LAYER_decompression 4 controller)
set(UNFURL_LAYER_compression 4 controller)
set(UNFURL_LAYER_infopanel 4 controller)
set(UNFURL_LAYER_integration 5 integration)
set(UNFURL_LAYER_terminal 6 terminal)
set(UNFURL_LAYER_desktop 6 desktop)

# The folder of a path below src/ ("foundation", "utils", ...).
function(unfurl_folder_of path out)
  if(path MATCHES "^([a-z]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Checks every file in `files` (relative to the source root, under src/) as
# a member of layer `rank`/`name`; problems are appended to UNFURL_LAYER_PROBLEMS.
function(unfurl_check_layer rank name)
  set(problems ${UNFURL_LAYER_PROBLEMS})
  foreach(file IN LISTS ARGN)
    file(STRINGS ${CMAKE_SOURCE_DIR}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      # Every include names its header from src/, so that the check sees
      # which layer it belongs to.
      if(header MATCHES "(^|/)\\.\\.?/")
        list(APPEND problems "${file} (${name}) includes ${header} by a relative path")
        continue()
      endif()
      unfurl_folder_of("${header}" folder)
      if(folder STREQUAL "" OR NOT DEFINED UNFURL_LAYER_${folder})
        continue()
      endif()
      list(GET UNFURL_LAYER_${folder} 0 theirRank)
      list(GET UNFURL_LAYER_${folder} 1 theirName)
      if(theirRank GREATER rank OR (theirRank EQUAL rank AND NOT theirName STREQUAL name))
        list(APPEND problems "${file} (${name}) includes ${header} (${theirName})")
      endif()
    endforeach()
  endforeach()
  set(UNFURL_LAYER_PROBLEMS ${problems} PARENT_SCOPE)
endfunction()

# Every header below src/ by its folder, every source by its library.
set(UNFURL_LAYER_PROBLEMS)
file(GLOB_RECURSE unfurl_headers RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/*.h)
foreach(header IN LISTS unfurl_headers)
  string(REGEX REPLACE "^src/" "" inside "${header}")
  unfurl_folder_of("${inside}" folder)
  if(DEFINED UNFURL_LAYER_${folder})
    list(GET UNFURL_LAYER_${folder} 0 rank)
    list(GET UNFURL_LAYER_${folder} 1 name)
    unfurl_check_layer(${rank} ${name} ${header})
  endif()
endforeach()
unfurl_check_layer(0 foundation ${UNFURL_FOUNDATION_SOURCES})
unfurl_check_layer(2 utils ${UNFURL_UTILS_SOURCES})
unfurl_check_layer(3 config ${UNFURL_CONFIG_SOURCES})
unfurl_check_layer(4 controller ${UNFURL_CONTROLLER_SOURCES})
unfurl_check_layer(5 integration ${UNFURL_INTEGRATION_SOURCES} src/integration/tools/generate_integration.cpp)
unfurl_check_layer(6 terminal ${UNFURL_TERMINAL_SOURCES})
file(GLOB unfurl_desktop_files RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/desktop/*.cpp)
unfurl_check_layer(6 desktop ${unfurl_desktop_files})
# The bundle's helper programs link only the C library and the journal.
file(GLOB unfurl_helper_files RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src/helpers/*.cpp)
unfurl_check_layer(1 helpers ${unfurl_helper_files})
if(UNFURL_LAYER_PROBLEMS)
  list(JOIN UNFURL_LAYER_PROBLEMS "\n  " unfurl_layer_text)
  message(FATAL_ERROR "Includes that break the layers:\n  ${unfurl_layer_text}")
endif()
