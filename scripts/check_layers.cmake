# Checks the layering of the source tree: a folder includes only itself and the folders below it,
#   platform < families < devices, components < firmware < link
#   < engine/isp_module < engine/compare, engine/module_entry, engine/options, engine/expanders,
#   engine/hid < engine/entry < engine
#   < app, tools
# (folders on one level do not include each other), the device simulator includes nothing of the
# host but the platform, and no folder's CMake target compiles another folder's sources.
# Inside the device simulator the same rule holds over its own layers:
#   tools/devsim (its interface headers), tools/devsim/model, tools/devsim/isp_module (the core,
#   one layer) < tools/devsim/entry, modules, expanders, options, hid (one folder per family group)
#   < tools/devsim/pty
# The arrows from the core up into a family folder that are still there are listed in
# devsim_known_up below; the list only shrinks.
# Every form of an include line counts: "#include", "  #include", "# include", "#  include".
# Run: cmake -DTOP=<source tree> -P scripts/check_layers.cmake
if(NOT TOP)
  get_filename_component(TOP "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(levels
  "platform=0" "families=1" "devices=2" "components=2" "firmware=3" "link=4"
  "engine/isp_module=5" "engine/compare=6" "engine/module_entry=6" "engine/options=6"
  "engine/expanders=6" "engine/hid=6" "engine/entry=7" "engine=8" "app=9" "tools=9")

# The device simulator's own layers (a path that starts with tools/devsim/).
set(devsim_levels
  "tools/devsim=0" "tools/devsim/model=0" "tools/devsim/isp_module=0"
  "tools/devsim/entry=1" "tools/devsim/modules=1" "tools/devsim/expanders=1" "tools/devsim/options=1"
  "tools/devsim/hid=1" "tools/devsim/pty=2")
# Core files that still reach up into a family folder: "file>included header".
set(devsim_known_up
  "tools/devsim/device_model.h>tools/devsim/expanders/addressed_frames.h"
  "tools/devsim/device_model.h>tools/devsim/modules/secure_frames.h"
  "tools/devsim/profile.cpp>tools/devsim/options/option_memory.h"
  "tools/devsim/isp_module/command_table.cpp>tools/devsim/options/option_memory.h")

# The layer folder of a path relative to the top: the longest listed prefix of the list named by
# list_name.
function(layer_in list_name rel out_name out_level)
  set(best "")
  set(best_level -1)
  foreach(entry ${${list_name}})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 level)
    string(LENGTH "${name}" n)
    string(LENGTH "${best}" b)
    if(rel MATCHES "^${name}/" AND n GREATER b)
      set(best "${name}")
      set(best_level ${level})
    endif()
  endforeach()
  set(${out_name} "${best}" PARENT_SCOPE)
  set(${out_level} ${best_level} PARENT_SCOPE)
endfunction()

function(layer_of rel out_name out_level)
  layer_in(levels "${rel}" name level)
  set(${out_name} "${name}" PARENT_SCOPE)
  set(${out_level} ${level} PARENT_SCOPE)
endfunction()

set(errors 0)
set(devsim_up 0)
file(GLOB_RECURSE sources RELATIVE "${TOP}"
  "${TOP}/platform/*.h" "${TOP}/platform/*.cpp" "${TOP}/families/*.h" "${TOP}/families/*.cpp"
  "${TOP}/devices/*.h" "${TOP}/devices/*.cpp" "${TOP}/components/*.h" "${TOP}/components/*.cpp"
  "${TOP}/firmware/*.h" "${TOP}/firmware/*.cpp" "${TOP}/link/*.h" "${TOP}/link/*.cpp"
  "${TOP}/engine/*.h" "${TOP}/engine/*.cpp" "${TOP}/app/*.h" "${TOP}/app/*.cpp"
  "${TOP}/tools/*.h" "${TOP}/tools/*.cpp")
foreach(src ${sources})
  layer_of("${src}" from from_level)
  file(STRINGS "${TOP}/${src}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    if(NOT target MATCHES "/")
      continue()  # a header beside the file
    endif()
    layer_of("${target}" to to_level)
    if(to STREQUAL "")
      continue()  # not a folder of the tree (tests' helpers and the like)
    endif()
    if(src MATCHES "^tools/devsim/" AND NOT (target MATCHES "^tools/devsim/" OR to STREQUAL "platform"))
      message("${src}: the device simulator includes host code: ${target}")
      math(EXPR errors "${errors} + 1")
    elseif(src MATCHES "^tools/devsim/" AND target MATCHES "^tools/devsim/")
      layer_in(devsim_levels "${src}" dfrom dfrom_level)
      layer_in(devsim_levels "${target}" dto dto_level)
      # The core's folders are one layer; the family folders do not include each other.
      if(dto_level GREATER dfrom_level OR (dto_level EQUAL 1 AND dfrom_level EQUAL 1 AND NOT dto STREQUAL dfrom))
        list(FIND devsim_known_up "${src}>${target}" known)
        if(known LESS 0)
          message("${src}: includes ${target} (${dto}) from the lower or equal level ${dfrom}")
          math(EXPR errors "${errors} + 1")
        else()
          math(EXPR devsim_up "${devsim_up} + 1")
        endif()
      endif()
    elseif(NOT to STREQUAL from AND NOT to_level LESS from_level)
      message("${src}: includes ${target} (${to}) from the lower or equal level ${from}")
      math(EXPR errors "${errors} + 1")
    endif()
  endforeach()
endforeach()

# Each folder's CMake file compiles its own sources only.
file(GLOB_RECURSE cmake_files RELATIVE "${TOP}"
  "${TOP}/platform/CMakeLists.txt" "${TOP}/families/CMakeLists.txt" "${TOP}/devices/CMakeLists.txt"
  "${TOP}/components/CMakeLists.txt" "${TOP}/firmware/CMakeLists.txt" "${TOP}/link/CMakeLists.txt"
  "${TOP}/engine/CMakeLists.txt" "${TOP}/app/CMakeLists.txt" "${TOP}/tools/CMakeLists.txt")
foreach(cm ${cmake_files})
  file(STRINGS "${TOP}/${cm}" lines REGEX "CMAKE_SOURCE_DIR}/|\\.\\./")
  foreach(line ${lines})
    message("${cm}: compiles files of another folder: ${line}")
    math(EXPR errors "${errors} + 1")
  endforeach()
endforeach()

list(LENGTH devsim_known_up known_count)
if(NOT devsim_up EQUAL known_count)
  message("devsim_known_up lists ${known_count} arrows, ${devsim_up} are still there: remove the gone ones")
  math(EXPR errors "${errors} + 1")
endif()
if(errors GREATER 0)
  message(FATAL_ERROR "${errors} layering fault(s)")
endif()
list(LENGTH sources count)
message("layering holds over ${count} files")
