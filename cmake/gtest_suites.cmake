# Run by ctest before it starts testing (a TEST_INCLUDE_FILES script): asks
# one GoogleTest program for its tests and adds one ctest entry per test
# suite, named PREFIX:Suite, that runs the program with --gtest_filter=Suite.*.
# One process per suite instead of one per case: each sanitizer process
# costs its start-up and shadow memory, and most cases take far less.
#
# A suite named in TEST_SPLIT (its cases are long) gets one entry per case
# instead, PREFIX:Suite.Case, so that ctest -j spreads them over the cores;
# ctest -R PREFIX:Suite still finds them all.
#
# A case of such a suite named in TEST_SLICES ("Suite.Case=N": its own
# cases are independent and long, support/test_slice.h) gets N entries,
# PREFIX:Suite.Case[I/N], each run with VANTREL_TEST_SLICE=I/N.
#
# Set by the caller: TEST_EXECUTABLE, TEST_PREFIX, TEST_WORKING_DIR,
# TEST_ENVIRONMENT (a ;-list, as the ENVIRONMENT property takes it),
# TEST_SPLIT (suite names), TEST_SLICES (Suite.Case=N), TEST_TIMES (the
# entries' recorded times), TEST_GROUP_MS (a group's bound), CACHE_FILE
# (where the list is kept between runs).

if(NOT EXISTS "${TEST_EXECUTABLE}")
  # Not built (yet): a single entry that fails and says so.
  add_test("${TEST_PREFIX}:NOT_BUILT" "${TEST_EXECUTABLE}")
  return()
endif()

# The suite list is taken again only when the program is newer than it.
if(NOT EXISTS "${CACHE_FILE}" OR "${TEST_EXECUTABLE}" IS_NEWER_THAN "${CACHE_FILE}")
  execute_process(
    COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_err
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${rc}):\n${listing}${listing_err}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  # Suites start in column one ("Suite." or "Prefix/Suite/0.  # TypeParam
  # = ..."); their cases follow, indented. Kept as "Suite cases Case..."
  # entries.
  set(entries "")
  set(suite "")
  set(cases 0)
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      if(NOT suite STREQUAL "")
        list(APPEND entries "${suite} ${cases}${names}")
      endif()
      set(suite "${CMAKE_MATCH_1}")
      set(cases 0)
      set(names "")
    elseif(line MATCHES "^  ([^ ]+)")
      string(APPEND names " ${CMAKE_MATCH_1}")
      math(EXPR cases "${cases} + 1")
    endif()
  endforeach()
  if(NOT suite STREQUAL "")
    list(APPEND entries "${suite} ${cases}${names}")
  endif()
  file(WRITE "${CACHE_FILE}" "${entries}")
endif()

# Short entries share a process: a sanitised test process costs about a
# third of a second to start and to end, most entries far less to run. An
# entry TEST_TIMES records under a second joins the short entries of the
# same program listed before it while their recorded times stay within
# TEST_GROUP_MS; the group runs all their filters in one process and is
# named by their names joined with "+" (lib:A+lib:B), so ctest -R still
# finds each. An entry the file does not name runs alone, as do sliced
# cases. The times are kept by tools/ci/entry_times.py.
if(EXISTS "${TEST_TIMES}")
  file(STRINGS "${TEST_TIMES}" time_lines REGEX "^${TEST_PREFIX}:")
  foreach(line IN LISTS time_lines)
    if(line MATCHES "^([^ ]+) ([0-9]+)$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
      set("ms_${key}" "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()

function(add_entry name filter environment cost)
  add_test("${name}" "${TEST_EXECUTABLE}" "--gtest_filter=${filter}" "--gtest_color=no")
  # Without timings from an earlier run, ctest starts the costliest first
  # by this estimate, so a large suite does not finish last alone.
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    ENVIRONMENT "${environment}"
    COST "${cost}")
endfunction()

set(group_names "")
set(group_filters "")
set(group_ms 0)
set(group_cost 0)
macro(flush_group)
  if(NOT group_names STREQUAL "")
    list(JOIN group_names "+" group_name)
    list(JOIN group_filters ":" group_filter)
    add_entry("${group_name}" "${group_filter}" "${TEST_ENVIRONMENT}" "${group_cost}")
  endif()
  set(group_names "")
  set(group_filters "")
  set(group_ms 0)
  set(group_cost 0)
endmacro()
macro(short_or_alone name filter cost)
  string(MAKE_C_IDENTIFIER "${name}" key)
  set(ms "")
  if(DEFINED "ms_${key}")
    set(ms "${ms_${key}}")
  endif()
  if(NOT ms STREQUAL "" AND ms LESS 1000)
    math(EXPR sum "${group_ms} + ${ms}")
    if(sum GREATER TEST_GROUP_MS)
      flush_group()
    endif()
    list(APPEND group_names "${name}")
    list(APPEND group_filters "${filter}")
    math(EXPR group_ms "${group_ms} + ${ms}")
    math(EXPR group_cost "${group_cost} + ${cost}")
  else()
    add_entry("${name}" "${filter}" "${TEST_ENVIRONMENT}" "${cost}")
  endif()
endmacro()

file(READ "${CACHE_FILE}" entries)
foreach(entry IN LISTS entries)
  string(REPLACE " " ";" entry "${entry}")
  list(POP_FRONT entry suite cases)
  list(FIND TEST_SPLIT "${suite}" split)  # ctest reads this without policies: no IN_LIST
  if(split GREATER -1)
    foreach(case IN LISTS entry)
      set(slices 0)
      foreach(s IN LISTS TEST_SLICES)
        if(s MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL "${suite}.${case}")
          set(slices ${CMAKE_MATCH_2})
        endif()
      endforeach()
      if(slices GREATER 0)
        foreach(i RANGE 1 ${slices})
          add_entry("${TEST_PREFIX}:${suite}.${case}[${i}/${slices}]" "${suite}.${case}"
                    "${TEST_ENVIRONMENT};VANTREL_TEST_SLICE=${i}/${slices}" 1)
        endforeach()
        continue()
      endif()
      short_or_alone("${TEST_PREFIX}:${suite}.${case}" "${suite}.${case}" 1)
    endforeach()
    continue()
  endif()
  short_or_alone("${TEST_PREFIX}:${suite}" "${suite}.*" "${cases}")
endforeach()
flush_group()
