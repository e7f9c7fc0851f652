# The project's test and benchmark programs, declared one way:
#
#   doz_test(NAME SOURCES... [LIBS...] [MODULE] [DOZKEY] [LABELS LABEL] [TIMEOUT SECONDS])
#     A GoogleTest program. ctest lists its cases one by one (asking the
#     program when the tests run), each with the label given and a TIMEOUT
#     (600 seconds unless given).
#
#   doz_bench(NAME SOURCES... [LIBS...] [MODULE] [DOZKEY])
#     A Google Benchmark program; never part of ctest.
#
# Every such program links tests/support (doz_test_support: its headers under
# `support/`, runTool) and builds with warnings as errors. Two options say
# what a program runs:
#   MODULE  it loads the built effect module: DOZ_MODULE_PATH names the file,
#           and the module and its property list are built before it;
#   DOZKEY  it runs the built dozkey: DOZKEY_PATH names the file, and dozkey
#           and the module it loads are built before it.
# Both need a build that makes the module (DOZ_BUILD_HOST).
include(GoogleTest)

# The part a test and a benchmark share.
function(doz_add_program name)
  cmake_parse_arguments(P "MODULE;DOZKEY" "" "SOURCES;LIBS" ${ARGN})
  if(P_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${name}: unknown arguments ${P_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS} doz_test_support)
  doz_warnings(${name})
  if(P_MODULE OR P_DOZKEY)
    if(NOT TARGET VozIvuzuViz)
      message(FATAL_ERROR "${name} needs the effect module, which this build (DOZ_BUILD_HOST=OFF) does not make")
    endif()
    add_dependencies(${name} VozIvuzuViz doz_pipl)
  endif()
  if(P_MODULE)
    target_compile_definitions(${name} PRIVATE DOZ_MODULE_PATH="$<TARGET_FILE:VozIvuzuViz>")
  endif()
  if(P_DOZKEY)
    target_compile_definitions(${name} PRIVATE DOZKEY_PATH="$<TARGET_FILE:dozkey>")
    add_dependencies(${name} dozkey)
  endif()
endfunction()

# The arguments of doz_add_program among those given (MODULE, DOZKEY, SOURCES,
# LIBS), in the variable `out` of the caller.
macro(doz_program_arguments prefix out)
  set(${out} SOURCES ${${prefix}_SOURCES} LIBS ${${prefix}_LIBS})
  if(${prefix}_MODULE)
    list(APPEND ${out} MODULE)
  endif()
  if(${prefix}_DOZKEY)
    list(APPEND ${out} DOZKEY)
  endif()
endmacro()

function(doz_test name)
  cmake_parse_arguments(T "MODULE;DOZKEY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "doz_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  doz_program_arguments(T program)
  doz_add_program(${name} ${program})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    # gtest_discover_tests hands its PROPERTIES on through
    # cmake_parse_arguments, which splits a list value: of several labels
    # only the first would reach the tests.
    list(LENGTH T_LABELS count)
    if(count GREATER 1)
      message(FATAL_ERROR "doz_test(${name}): one label at most, not ${T_LABELS}")
    endif()
    list(APPEND properties LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

function(doz_bench name)
  cmake_parse_arguments(B "MODULE;DOZKEY" "" "SOURCES;LIBS" ${ARGN})
  if(B_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "doz_bench(${name}): unknown arguments ${B_UNPARSED_ARGUMENTS}")
  endif()
  doz_program_arguments(B program)
  doz_add_program(${name} ${program})
  target_link_libraries(${name} PRIVATE benchmark::benchmark)
endfunction()
