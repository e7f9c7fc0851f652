# Proves that a table row which does not hold fails the build: generates the
# assertions from the tables as they are (must compile), then from copies with
# one row changed at a time (must fail, on the static_assert of that row).
#
#   cmake -DCXX=g++ -DGENERATOR=generate_table_asserts.cmake -DLAYOUT=... -DVALUES=...
#         -DSDK_DIR=sdk -DTESTS_DIR=tests -DWORK_DIR=... -P check_asserts_bite.cmake

cmake_minimum_required(VERSION 3.25)

foreach(var CXX GENERATOR LAYOUT VALUES SDK_DIR TESTS_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_asserts_bite.cmake: -D${var}=... is required")
  endif()
endforeach()

file(MAKE_DIRECTORY "${WORK_DIR}")
set(include_flags "-I${SDK_DIR}" "-I${TESTS_DIR}")

# Generates from LAYOUT_FILE and VALUES_FILE and compiles the result; sets
# ${out_rc} and ${out_log}.
function(generate_and_compile name layout_file values_file out_rc out_log)
  set(cpp "${WORK_DIR}/${name}.cpp")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DLAYOUT=${layout_file} -DVALUES=${values_file} -DOUT=${cpp} -P "${GENERATOR}"
    RESULT_VARIABLE gen_rc ERROR_VARIABLE gen_err)
  if(NOT gen_rc EQUAL 0)
    message(FATAL_ERROR "${name}: the generator failed: ${gen_err}")
  endif()
  execute_process(COMMAND "${CXX}" -std=c++20 -fsyntax-only ${include_flags} "${cpp}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_log} "${out}${err}" PARENT_SCOPE)
endfunction()

generate_and_compile(unchanged "${LAYOUT}" "${VALUES}" rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The unchanged tables do not compile:\n${log}")
endif()

file(READ "${LAYOUT}" layout_text)
file(READ "${VALUES}" values_text)

# Each case: which table, the row text, its changed form, and the assertion
# message that must report it. Fields are separated by '|'.
set(cases
  "layout|PF_InData\tutils\t176\t|PF_InData\tutils\t184\t|PF_InData::utils at offset 184"
  "layout|PF_OutData\t@size\t408\t|PF_OutData\t@size\t400\t|sizeof(PF_OutData) is 400"
  "layout|PF_PixelFloat\t@align\t4\t|PF_PixelFloat\t@align\t8\t|alignof(PF_PixelFloat) is 8"
  "layout|PF_PreRenderOutput\tflags\t34\tPF_RenderOutputFlags|PF_PreRenderOutput\tflags\t34\tA_long|PF_PreRenderOutput::flags is A_long"
  "layout|const PF_Rect *, void *, PF_IteratePixelFloatFunc|const PF_Rect *, void *, PF_IteratePixel16Func|PF_IterateFloatSuite1::iterate is"
  "values|kAEGPLayerSuiteVersion5\t11|kAEGPLayerSuiteVersion5\t5|kAEGPLayerSuiteVersion5 is 5"
  "values|\"PF iterate16 Suite\"|\"PF Iterate16 Suite\"|kPFIterate16Suite is")

set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 table)
  list(GET fields 1 from)
  list(GET fields 2 to)
  list(GET fields 3 expected)
  math(EXPR n "${n} + 1")

  set(layout_file "${LAYOUT}")
  set(values_file "${VALUES}")
  set(text "${${table}_text}")
  string(FIND "${text}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "case ${n}: '${from}' is not in the ${table} table")
  endif()
  # Replace the first occurrence only.
  string(LENGTH "${from}" from_length)
  string(SUBSTRING "${text}" 0 ${at} head)
  math(EXPR tail_at "${at} + ${from_length}")
  string(SUBSTRING "${text}" ${tail_at} -1 tail)
  set(mutated "${WORK_DIR}/case${n}-${table}.tsv")
  file(WRITE "${mutated}" "${head}${to}${tail}")
  set(${table}_file "${mutated}")

  generate_and_compile("case${n}" "${layout_file}" "${values_file}" rc log)
  if(rc EQUAL 0)
    message(FATAL_ERROR "case ${n}: changing '${from}' to '${to}' still compiles")
  endif()
  string(FIND "${log}" "${expected}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "case ${n}: the build failed, but not on '${expected}':\n${log}")
  endif()
endforeach()

message(STATUS "${n} changed rows each failed on their own static_assert")
