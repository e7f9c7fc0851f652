# Proves that sdk/ declares every record and suite with the host's shape, as
# host-interface-tags.tsv records it: a typedef of an unnamed struct or union
# where the host's is unnamed, the host's struct tag where it has one. Code
# built on our headers then cannot name a record by a tag that the host's
# headers lack.
#
#   cmake -DCXX=g++ -DTAGS=host-interface-tags.tsv -DSDK_DIR=sdk -DWORK_DIR=...
#         -P check_tag_shapes.cmake
#
# C++ cannot ask whether a typedef name has a tag, but C can: struct tags live
# in their own name space there, so `struct X` is the typedef's type exactly
# when X is its tag, and a new, unrelated type otherwise. The table becomes
# one C file of _Generic assertions, compiled with the same compiler driver.
# Then:
#   - the table as it is must compile;
#   - a table with one row's shape flipped either way must not (the
#     assertions bite);
#   - every struct or union sdk/ defines with a tag must be a tag of the table;
#   - in C++, `struct PF_InData;` (a name the host leaves unnamed) must fail
#     to compile against sdk/, while the host's own tags may be declared so.

cmake_minimum_required(VERSION 3.25)

foreach(var CXX TAGS SDK_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_tag_shapes.cmake: -D${var}=... is required")
  endif()
endforeach()
file(MAKE_DIRECTORY "${WORK_DIR}")

set(id "[A-Za-z_][A-Za-z0-9_]*")

# Writes the C assertions of the table text `text` into `out`; sets
# ${out_rows} to the number of rows and ${out_tags} to the tags the table has.
function(generate_c text out out_rows out_tags)
  string(REPLACE "\n" ";" lines "${text}")  # the caller has taken out every ';' of the rows
  set(body "#include \"host_interface.h\"\n\n")
  set(rows 0)
  set(tags "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^(${id})\t(.*)$")
      message(FATAL_ERROR "${TAGS}: malformed row: '${line}'")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(shape "${CMAKE_MATCH_2}")
    math(EXPR rows "${rows} + 1")
    if(shape MATCHES "\\(no (struct|union) tag\\)$")
      # `struct NAME` is some other type than NAME.
      set(kind "${CMAKE_MATCH_1}")
      string(APPEND body "_Static_assert(_Generic((${kind} ${name}*)0, ${name}*: 0, default: 1), "
                         "\"${name} is a typedef of an unnamed ${kind}\");\n")
    elseif(shape MATCHES "\\(tagged\\)$")
      string(APPEND body "_Static_assert(_Generic((struct ${name}*)0, ${name}*: 1, default: 0), "
                         "\"${name} has the struct tag ${name}\");\n")
      list(APPEND tags "${name}")
    elseif(shape MATCHES "\\(tag (${id})\\)$")
      set(tag "${CMAKE_MATCH_1}")
      string(APPEND body "_Static_assert(_Generic((struct ${tag}*)0, ${name}*: 1, default: 0), "
                         "\"${name} has the struct tag ${tag}\");\n")
      list(APPEND tags "${tag}")
    elseif(shape MATCHES "\\(a tag, the typedef name differs\\)$")
      # A complete type only if the tag is defined.
      string(APPEND body "_Static_assert(sizeof(struct ${name}) > 0, \"${name} is a struct tag\");\n")
      list(APPEND tags "${name}")
    else()
      message(FATAL_ERROR "${TAGS}: row of ${name} has a shape this check does not know: '${shape}'")
    endif()
  endforeach()
  file(WRITE "${out}" "${body}")
  set(${out_rows} "${rows}" PARENT_SCOPE)
  set(${out_tags} "${tags}" PARENT_SCOPE)
endfunction()

# Compiles `source` in `language` (c or c++) against sdk/; sets ${out_rc}
# and ${out_log}.
function(compile language source out_rc out_log)
  if(language STREQUAL "c")
    set(std -std=c11)
  else()
    set(std -std=c++20)
  endif()
  execute_process(COMMAND "${CXX}" -x ${language} ${std} -fsyntax-only "-I${SDK_DIR}" "${source}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} "${rc}" PARENT_SCOPE)
  set(${out_log} "${out}${err}" PARENT_SCOPE)
endfunction()

# ---- The table as it is ------------------------------------------------------

# The rows spell C declarations, whose ';' would split CMake lists: they
# become ',' here, which no shape depends on.
file(READ "${TAGS}" table)
string(REPLACE ";" "," table "${table}")
generate_c("${table}" "${WORK_DIR}/tags.c" rows table_tags)
compile(c "${WORK_DIR}/tags.c" rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "sdk/ does not declare the names as the host does:\n${log}")
endif()
if(rows LESS 50)
  message(FATAL_ERROR "${TAGS} holds ${rows} rows; the table seems cut short")
endif()

# ---- The assertions bite -----------------------------------------------------

# Each case: the row's shape as the table has it, a wrong shape, and the
# assertion that must report it. Fields are separated by '|'.
set(cases
  "} PF_InData, (no struct tag)|} PF_InData, (tagged)|PF_InData has the struct tag PF_InData"
  "} PF_LayerDef, (tagged)|} PF_LayerDef, (no struct tag)|PF_LayerDef is a typedef of an unnamed struct"
  "(tag PF_iterate16Suite1)|(tag PF_Iterate16Suite1)|PF_Iterate16Suite1 has the struct tag PF_Iterate16Suite1")
set(n 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 from)
  list(GET fields 1 to)
  list(GET fields 2 expected)
  string(FIND "${table}" "${from}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "bite case: the table has no row '${from}'")
  endif()
  string(REPLACE "${from}" "${to}" changed "${table}")
  math(EXPR n "${n} + 1")
  generate_c("${changed}" "${WORK_DIR}/bite_${n}.c" unused_rows unused_tags)
  compile(c "${WORK_DIR}/bite_${n}.c" rc log)
  if(rc EQUAL 0)
    message(FATAL_ERROR "A table with '${to}' still compiles: the shape assertions do not bite")
  endif()
  string(FIND "${log}" "${expected}" hit)
  if(hit EQUAL -1)
    message(FATAL_ERROR "A table with '${to}' failed, but not on \"${expected}\":\n${log}")
  endif()
endforeach()

# ---- No tag the host lacks -----------------------------------------------------

file(GLOB headers "${SDK_DIR}/*.h")
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  string(REGEX MATCHALL "(struct|union)[ \t]+${id}[ \t]*{" defined "${text}")
  foreach(d IN LISTS defined)
    string(REGEX REPLACE "^(struct|union)[ \t]+(${id}).*$" "\\2" tag "${d}")
    if(NOT tag IN_LIST table_tags)
      message(FATAL_ERROR "${header} defines the tag ${tag}, which the host's headers do not have")
    endif()
  endforeach()
endforeach()

# ---- C++: a tag the host lacks does not compile ---------------------------------

file(WRITE "${WORK_DIR}/untagged.cpp" "#include \"host_interface.h\"\nstruct PF_InData;\n")
compile(c++ "${WORK_DIR}/untagged.cpp" rc log)
if(rc EQUAL 0)
  message(FATAL_ERROR "`struct PF_InData;` compiles against sdk/, although the host's headers have no such tag")
endif()
string(FIND "${log}" "PF_InData" hit)
if(hit EQUAL -1)
  message(FATAL_ERROR "`struct PF_InData;` failed, but not on PF_InData:\n${log}")
endif()
file(WRITE "${WORK_DIR}/tagged.cpp"
     "#include \"host_interface.h\"\nstruct PF_LayerDef;\nstruct _PF_UtilCallbacks;\nstruct SPBasicSuite;\n"
     "struct PF_iterate16Suite1;\n")
compile(c++ "${WORK_DIR}/tagged.cpp" rc log)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Forward declarations of the host's own tags do not compile against sdk/:\n${log}")
endif()

message(STATUS "${rows} names have the host's shape; ${n} changed rows fail as they should")
