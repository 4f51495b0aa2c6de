# Script (cmake -P) that lists the tests of a GoogleTest program and writes
# the ctest file that runs them in groups: one ctest entry per test suite,
# cut into parts of at most TEST_GROUP_SIZE tests, each part one process
# (--gtest_filter with the part's tests). A sanitizer process costs about a
# second of processor before and after its tests (loading and relocating the
# project's libraries, the leak check at exit), so the suite's processes,
# not its tests, were most of the suite's processor time while every test
# ran in a process of its own. With TEST_GROUP_SIZE 1 every test is an entry
# of its own, as with gtest_discover_tests.
#
# Entry names: "Suite.Test" for a single test (a suite of one test, or
# TEST_GROUP_SIZE 1), "Suite.*" for a whole suite, "Suite.*#2" for the second
# part of a suite cut in parts. gtest prints the name of every test it runs
# and of every test that failed, so ctest --output-on-failure still shows
# the failing test's name. A disabled test (DISABLED_) is not run, as
# before.
#
# With TEST_PROGRAM_ENTRY set, the whole program is one entry of that name
# instead (one process for all its tests, disabled ones apart). Such a
# program is not listed: the entry needs none of its names, and a listing
# is a sanitizer process of its own (some 0.4 s of processor each, loading
# and relocating the project's libraries), for some sixty programs of every
# tree. A program whose tests are all disabled then passes with none run,
# as it does by hand.
#
# Inputs (-D): TEST_EXECUTABLE, TEST_EXECUTOR (a wrapper the program runs
# in, may be empty), TEST_WORKING_DIR, TEST_PROPERTIES (set_tests_properties
# arguments, separated by spaces), TEST_GROUP_SIZE, TEST_PROGRAM_ENTRY (may be
# empty), TEST_DISCOVERY_TIMEOUT, CTEST_FILE.

cmake_minimum_required(VERSION 3.25)

# A ctest entry passes when gtest's exit status is 0, fails otherwise, and is
# shown as skipped when every test it ran was skipped: the summary then
# says "0 tests" passed and lists only skipped tests after it (a failed
# test's list would follow them; a leak report would end the output
# differently).
set(skip_one "\\[  SKIPPED \\]")
set(skip_all "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\] [0-9]+ tests?, listed below:\n(\\[  SKIPPED \\] [^\n]*\n)*(\n  YOU HAVE [0-9]+ DISABLED TESTS?\n)?\n?$")

set(content "")

function(corvane_write_part name filter skip)
  string(APPEND content
    "add_test([==[${name}]==] ${TEST_EXECUTOR} [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " SKIP_REGULAR_EXPRESSION [==[${skip}]==] ${TEST_PROPERTIES})\n")
  set(content "${content}" PARENT_SCOPE)
endfunction()

if(TEST_PROGRAM_ENTRY)
  # The filter "*" runs every test but the disabled ones, as the program run
  # by hand does.
  corvane_write_part("${TEST_PROGRAM_ENTRY}" "*" "${skip_all}")
  file(WRITE "${CTEST_FILE}" "${content}")
  return()
endif()

execute_process(
  COMMAND ${TEST_EXECUTOR} "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}\n${errors}")
endif()

# A parameterised test's line ends in a comment with the parameter's printed
# value ("  Case/0  # GetParam() = ..."), a typed suite's with its type:
# dropped before the output is cut into lines, so that no printed value's
# ";" or brackets reach a CMake list.
string(REGEX REPLACE "  #[^\n]*" "" output "${output}")
string(REPLACE ";" "" output "${output}")
string(REPLACE "\n" ";" lines "${output}")

set(suite "")
set(tests "")

# Writes the entries of the suite read so far.
function(corvane_write_suite)
  list(LENGTH tests count)
  if(count EQUAL 0)
    return()
  endif()
  if(count EQUAL 1)
    corvane_write_part("${suite}.${tests}" "${suite}.${tests}" "${skip_one}")
  elseif(count LESS_EQUAL TEST_GROUP_SIZE)
    corvane_write_part("${suite}.*" "${suite}.*" "${skip_all}")
  elseif(TEST_GROUP_SIZE EQUAL 1)
    foreach(test IN LISTS tests)
      corvane_write_part("${suite}.${test}" "${suite}.${test}" "${skip_one}")
    endforeach()
  else()
    # Parts of equal size, in the suite's own order.
    math(EXPR parts "(${count} + ${TEST_GROUP_SIZE} - 1) / ${TEST_GROUP_SIZE}")
    math(EXPR size "(${count} + ${parts} - 1) / ${parts}")
    set(index 0)
    set(part 1)
    while(index LESS count)
      list(SUBLIST tests ${index} ${size} chunk)
      list(TRANSFORM chunk PREPEND "${suite}.")
      list(JOIN chunk ":" filter)
      corvane_write_part("${suite}.*#${part}" "${filter}" "${skip_all}")
      math(EXPR index "${index} + ${size}")
      math(EXPR part "${part} + 1")
    endwhile()
  endif()
  set(content "${content}" PARENT_SCOPE)
endfunction()

foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  if(line MATCHES "^[A-Za-z_][A-Za-z0-9_/]*\\.$")
    corvane_write_suite()
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    set(tests "")
  elseif(line MATCHES "^  [A-Za-z0-9_/]+$" AND NOT suite STREQUAL "")
    if(NOT name MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      list(APPEND tests "${name}")
    endif()
  endif()
endforeach()
corvane_write_suite()

file(WRITE "${CTEST_FILE}" "${content}")
