# Checks the layering of the source tree: a folder includes only itself and the folders below it,
#   platform < families < devices, components < firmware < link
#   < engine/module < engine/compare, engine/modules, engine/options, engine/expanders,
#   engine/hid < engine/entry < engine
#   < app, tools
# (folders on one level do not include each other), the device simulator includes nothing of the
# host but the platform, and no folder's CMake target compiles another folder's sources.
# Run: cmake -DTOP=<source tree> -P scripts/check_layers.cmake
if(NOT TOP)
  get_filename_component(TOP "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

set(levels
  "platform=0" "families=1" "devices=2" "components=2" "firmware=3" "link=4"
  "engine/module=5" "engine/compare=6" "engine/modules=6" "engine/options=6"
  "engine/expanders=6" "engine/hid=6" "engine/entry=7" "engine=8" "app=9" "tools=9")

# The layer folder of a path relative to the top: the longest listed prefix.
function(layer_of rel out_name out_level)
  set(best "")
  set(best_level -1)
  foreach(entry ${levels})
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

set(errors 0)
file(GLOB_RECURSE sources RELATIVE "${TOP}"
  "${TOP}/platform/*.h" "${TOP}/platform/*.cpp" "${TOP}/families/*.h" "${TOP}/families/*.cpp"
  "${TOP}/devices/*.h" "${TOP}/devices/*.cpp" "${TOP}/components/*.h" "${TOP}/components/*.cpp"
  "${TOP}/firmware/*.h" "${TOP}/firmware/*.cpp" "${TOP}/link/*.h" "${TOP}/link/*.cpp"
  "${TOP}/engine/*.h" "${TOP}/engine/*.cpp" "${TOP}/app/*.h" "${TOP}/app/*.cpp"
  "${TOP}/tools/*.h" "${TOP}/tools/*.cpp")
foreach(src ${sources})
  layer_of("${src}" from from_level)
  file(STRINGS "${TOP}/${src}" includes REGEX "^#include \"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" target "${line}")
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

if(errors GREATER 0)
  message(FATAL_ERROR "${errors} layering fault(s)")
endif()
list(LENGTH sources count)
message("layering holds over ${count} files")
