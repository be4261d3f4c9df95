# Run by ctest before it starts testing (a TEST_INCLUDE_FILES script): asks
# one GoogleTest program for its tests and adds one ctest entry per test
# suite, named PREFIX:Suite, that runs the program with --gtest_filter=Suite.*.
# One process per suite instead of one per case: each sanitizer process
# costs its start-up and shadow memory, and most cases take far less.
#
# A suite named in TEST_SPLIT (too long for one entry) is taken case by
# case instead, PREFIX:Suite.Case, so that ctest -j spreads them over the
# cores; ctest -R PREFIX:Suite still finds them all.
#
# A case of such a suite named in TEST_SLICES ("Suite.Case=N": its own
# cases are independent and long, support/test_slice.h) gets N entries,
# PREFIX:Suite.Case[I/N], each run with VANTREL_TEST_SLICE=I/N.
#
# Set by the caller: TEST_EXECUTABLE, TEST_PREFIX, TEST_WORKING_DIR,
# TEST_ENVIRONMENT (a ;-list, as the ENVIRONMENT property takes it),
# TEST_SPLIT (suite names), TEST_SLICES (Suite.Case=N), TEST_TIMES and
# TEST_LAST_TIMES (the entries' recorded times), TEST_REPORTS (where the
# entries write their reports), TEST_TIMES_TOOL (the command that makes
# TEST_LAST_TIMES from them), TEST_ALONE_MS (an entry at least this long
# runs alone), TEST_GROUP_MS (a group's bound), TEST_CASE_MS (the guess for
# a case never timed), CACHE_FILE (where the list is kept between runs).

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

# Short entries share a process: a sanitised test process costs a fraction
# of a second to start and to end, most entries far less to run. An entry
# recorded under TEST_ALONE_MS joins the short entries of the same program
# listed before it while their times stay within TEST_GROUP_MS; the group
# runs all their filters in one process. It is named by its first entry and
# the number of the others (lib:A+2): the names of all would make a name of
# thousands of characters, which ctest pads every result line of the log to.
# Every entry carries the names of what it runs as its labels, so that
# ctest -L lib:B finds the entry that runs lib:B, grouped or not.
# The times: TEST_TIMES (tests/entry_times.txt, where a fresh clone starts),
# then, over it, TEST_LAST_TIMES, the times this build tree's last runs
# measured (TEST_TIMES_TOOL, from the reports every entry writes into
# TEST_REPORTS), so that no one keeps them by hand. A suite neither
# names is taken to need TEST_CASE_MS a case: a new suite of a few cases
# groups with its neighbours. A case of a split suite neither names is taken
# for as long as its suite's cases are on average, or, where the suite was
# never timed, runs alone; sliced cases run alone.

# The program changed since its table was made: the table is made again
# from the latest reports, which the runs of earlier builds wrote.
if(NOT EXISTS "${TEST_LAST_TIMES}" OR "${TEST_EXECUTABLE}" IS_NEWER_THAN "${TEST_LAST_TIMES}")
  execute_process(COMMAND ${TEST_TIMES_TOOL} --prefix "${TEST_PREFIX}" "${TEST_REPORTS}"
                          "${TEST_LAST_TIMES}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "tools/ci/entry_times.py failed (${rc}): ${TEST_PREFIX} is grouped by tests/entry_times.txt alone")
  endif()
endif()
foreach(table IN ITEMS "${TEST_TIMES}" "${TEST_LAST_TIMES}")
  if(EXISTS "${table}")
    file(STRINGS "${table}" time_lines REGEX "^${TEST_PREFIX}:")
    foreach(line IN LISTS time_lines)
      if(line MATCHES "^([^ ]+) ([0-9]+)$")
        string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
        set("ms_${key}" "${CMAKE_MATCH_2}")
      endif()
    endforeach()
  endif()
endforeach()

# labels: the names of the entries it runs (its own when it runs one).
function(add_entry name filter environment ms labels)
  # The report's name is a hash: the same for the same entry from one run
  # to the next.
  string(SHA1 hash "${name}")
  string(SUBSTRING "${hash}" 0 16 hash)
  add_test("${name}" "${TEST_EXECUTABLE}" "--gtest_filter=${filter}" "--gtest_color=no"
           "--gtest_output=json:${TEST_REPORTS}/${TEST_PREFIX}.${hash}.json")
  # Until ctest has timed the entries itself, it starts the costliest first
  # by this, so that a long entry does not finish last alone.
  set_tests_properties("${name}" PROPERTIES
    WORKING_DIRECTORY "${TEST_WORKING_DIR}"
    ENVIRONMENT "${environment}"
    COST "${ms}"
    LABELS "${labels}")
endfunction()

set(group_names "")
set(group_filters "")
set(group_ms 0)
macro(flush_group)
  if(NOT group_names STREQUAL "")
    list(GET group_names 0 group_name)
    list(LENGTH group_names group_count)
    if(group_count GREATER 1)
      math(EXPR group_others "${group_count} - 1")
      string(APPEND group_name "+${group_others}")
    endif()
    list(JOIN group_filters ":" group_filter)
    add_entry("${group_name}" "${group_filter}" "${TEST_ENVIRONMENT}" "${group_ms}"
              "${group_names}")
  endif()
  set(group_names "")
  set(group_filters "")
  set(group_ms 0)
endmacro()
# MS is the entry's time, "" where it runs alone in any case.
macro(short_or_alone name filter ms)
  if(NOT "${ms}" STREQUAL "" AND "${ms}" LESS TEST_ALONE_MS)
    math(EXPR sum "${group_ms} + ${ms}")
    if(sum GREATER TEST_GROUP_MS)
      flush_group()
    endif()
    list(APPEND group_names "${name}")
    list(APPEND group_filters "${filter}")
    math(EXPR group_ms "${group_ms} + ${ms}")
  else()
    set(alone_ms "${ms}")
    if(alone_ms STREQUAL "")
      set(alone_ms ${TEST_ALONE_MS})
    endif()
    add_entry("${name}" "${filter}" "${TEST_ENVIRONMENT}" "${alone_ms}" "${name}")
  endif()
endmacro()
# The recorded time of entry NAME into OUT, or "".
macro(recorded_ms name out)
  string(MAKE_C_IDENTIFIER "${name}" key)
  set(${out} "")
  if(DEFINED "ms_${key}")
    set(${out} "${ms_${key}}")
  endif()
endmacro()

file(READ "${CACHE_FILE}" entries)
foreach(entry IN LISTS entries)
  string(REPLACE " " ";" entry "${entry}")
  list(POP_FRONT entry suite cases)
  recorded_ms("${TEST_PREFIX}:${suite}" suite_ms)
  list(FIND TEST_SPLIT "${suite}" split)  # ctest reads this without policies: no IN_LIST
  if(split GREATER -1)
    set(mean_ms "")
    if(NOT suite_ms STREQUAL "" AND cases GREATER 0)
      math(EXPR mean_ms "${suite_ms} / ${cases}")
    endif()
    foreach(case IN LISTS entry)
      set(slices 0)
      foreach(s IN LISTS TEST_SLICES)
        if(s MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL "${suite}.${case}")
          set(slices ${CMAKE_MATCH_2})
        endif()
      endforeach()
      recorded_ms("${TEST_PREFIX}:${suite}.${case}" case_ms)
      if(slices GREATER 0)
        if(case_ms STREQUAL "")
          set(case_ms ${TEST_ALONE_MS})
        endif()
        math(EXPR case_ms "${case_ms} / ${slices}")
        foreach(i RANGE 1 ${slices})
          add_entry("${TEST_PREFIX}:${suite}.${case}[${i}/${slices}]" "${suite}.${case}"
                    "${TEST_ENVIRONMENT};VANTREL_TEST_SLICE=${i}/${slices}" "${case_ms}"
                    "${TEST_PREFIX}:${suite}.${case}")
        endforeach()
        continue()
      endif()
      if(case_ms STREQUAL "")
        set(case_ms "${mean_ms}")
      endif()
      short_or_alone("${TEST_PREFIX}:${suite}.${case}" "${suite}.${case}" "${case_ms}")
    endforeach()
    continue()
  endif()
  if(suite_ms STREQUAL "")
    math(EXPR suite_ms "${cases} * ${TEST_CASE_MS}")
  endif()
  short_or_alone("${TEST_PREFIX}:${suite}" "${suite}.*" "${suite_ms}")
endforeach()
flush_group()
