# The configure of a build against the host's official headers names the
# header a wrong folder lacks (cmake/OfficialSdk.cmake):
#   - a folder that does not exist;
#   - a folder holding every header but SP/SPBasic.h;
# each stop with an error naming it, and a folder holding them all passes.
#
#   cmake -DMODULE=cmake/OfficialSdk.cmake -DWORK_DIR=... -P check_official_sdk_folder.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var MODULE WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_official_sdk_folder.cmake: -D${var}=... is required")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
include("${MODULE}")

# Runs the check on `dir` in a CMake of its own (a FATAL_ERROR ends the
# process); sets ${out_rc} and ${out_log}.
function(check_folder dir out_rc out_log)
  file(WRITE "${WORK_DIR}/check.cmake" "include(\"${MODULE}\")\ndoz_check_official_sdk(\"${dir}\")\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" -P "${WORK_DIR}/check.cmake" RESULT_VARIABLE rc
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  string(REGEX REPLACE "[ \t\r\n]+" " " log "${out}${err}")  # CMake wraps its messages
  set(${out_log} "${log}" PARENT_SCOPE)
endfunction()

function(expect_failure dir expected)
  check_folder("${dir}" rc log)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${dir} was taken for the SDK's Headers folder")
  endif()
  string(FIND "${log}" "${expected}" hit)
  if(hit EQUAL -1)
    message(FATAL_ERROR "${dir} was refused, but not with \"${expected}\": ${log}")
  endif()
endfunction()

expect_failure("${WORK_DIR}/no-such-folder" "${WORK_DIR}/no-such-folder is not a folder")

set(headers "${WORK_DIR}/Headers")
foreach(header IN LISTS DOZ_OFFICIAL_SDK_HEADERS)
  if(NOT header STREQUAL "SP/SPBasic.h")
    file(WRITE "${headers}/${header}" "")
  endif()
endforeach()
expect_failure("${headers}" "SP/SPBasic.h is not in ${headers}")

file(WRITE "${headers}/SP/SPBasic.h" "")
check_folder("${headers}" rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "A folder holding every header was refused: ${log}")
endif()
