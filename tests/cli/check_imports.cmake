# Each folder of cli/ is a library whose own folder is its only public include
# folder, so a quoted include of a file there must name a header of its own
# folder or of a library it links; and the folders link one way, with no
# cycle. The compiler holds the .cpp files to the first rule; this holds every
# file, headers no .cpp of their folder includes as well.
# Run as: cmake -DCLI=<cli folder> -DDIRS=<file> [-DPLANT=<folder>:<header>] -P check_imports.cmake
# DIRS sets include_dirs_<folder> to what CMake gives each folder's library,
# its own and every linked library's. PLANT adds a file to <folder> that
# includes <header>, to show that an offence is reported.
cmake_minimum_required(VERSION 3.25)
include("${DIRS}")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${CLI}" "${CLI}/*")
set(folders "")
foreach(entry ${entries})
  if(IS_DIRECTORY "${CLI}/${entry}")
    list(APPEND folders "${entry}")
  endif()
endforeach()
if(NOT folders)
  message(FATAL_ERROR "no folders under ${CLI}")
endif()

# Every source belongs to a folder, and so to the library of that folder.
file(GLOB loose RELATIVE "${CLI}" "${CLI}/*.h" "${CLI}/*.cpp")
set(offences "")
foreach(file ${loose})
  list(APPEND offences "${file}: in no folder")
endforeach()
foreach(folder ${folders})
  if(NOT DEFINED include_dirs_${folder})
    list(APPEND offences "${folder}/: no library dozkey_${folder}")
    continue()
  endif()
  set(dirs "${include_dirs_${folder}}")
  # No cycle: a folder whose library sees this folder's headers is one this
  # library must not see in turn (the include folders are the closure of the
  # links, so any cycle shows here).
  foreach(other ${folders})
    if(NOT other STREQUAL folder AND DEFINED include_dirs_${other})
      if("${CLI}/${other}" IN_LIST dirs AND "${CLI}/${folder}" IN_LIST include_dirs_${other})
        list(APPEND offences "${folder}/ and ${other}/ link each other")
      endif()
    endif()
  endforeach()

  file(GLOB files "${CLI}/${folder}/*.h" "${CLI}/${folder}/*.cpp")
  set(lines "")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH name "${CLI}" "${file}")
    foreach(line ${includes})
      list(APPEND lines "${name}|${line}")
    endforeach()
  endforeach()
  if(PLANT MATCHES "^${folder}:(.+)$")
    list(APPEND lines "${folder}/planted.cpp|#include \"${CMAKE_MATCH_1}\"")
  endif()
  foreach(entry ${lines})
    string(REGEX MATCH "^([^|]+)\\|.*\"([^\"]+)\"" _ "${entry}")
    set(name "${CMAKE_MATCH_1}")
    set(header "${CMAKE_MATCH_2}")
    set(found FALSE)
    foreach(dir "${CLI}/${folder}" ${dirs})
      if(EXISTS "${dir}/${header}")
        set(found TRUE)
        break()
      endif()
    endforeach()
    if(NOT found)
      list(APPEND offences "${name}: ${header}")
    endif()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "includes outside the libraries their folder links:\n  ${text}")
endif()
list(LENGTH folders count)
message(STATUS "cli imports follow the links of ${count} folders")
