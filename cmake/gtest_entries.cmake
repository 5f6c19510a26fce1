cmake_minimum_required(VERSION 3.25)
# Writes the ctest entries of a GoogleTest program, run after the program is linked:
#   cmake -DPROGRAM=... -DOUTPUT=... -DPER_SUITE=ON|OFF -DPREFIX=... -DSLOW=SUITE.TEST,...
#         -DTIMEOUT=... -P gtest_entries.cmake
# One entry a test, named SUITE.TEST, or with PER_SUITE one entry a suite, named PREFIX.SUITE,
# that runs the suite's tests in one process. The tests named in SLOW get the label "slow"
# and are started first.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${listing}${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" SLOW "${SLOW}")
set(entries "")
set(suite "")
set(found_slow "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(PER_SUITE)
      list(APPEND entries "${PREFIX}.${suite}|${suite}.*")
    endif()
  elseif(line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)" AND NOT PER_SUITE)
    set(test "${suite}.${CMAKE_MATCH_1}")
    if(NOT test MATCHES "\\.DISABLED_")
      list(APPEND entries "${test}|${test}")
    endif()
  endif()
endforeach()

set(script "# Written by cmake/gtest_entries.cmake from ${PROGRAM} --gtest_list_tests.\n")
foreach(entry IN LISTS entries)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  set(labels "")
  set(cost "")
  foreach(slow IN LISTS SLOW)
    string(REGEX REPLACE "\\..*" ".*" suite_of "${slow}")
    if(slow STREQUAL filter OR suite_of STREQUAL filter)
      set(labels "LABELS slow")
      set(cost "COST 1000")
      list(APPEND found_slow "${slow}")
    endif()
  endforeach()
  string(APPEND script
    "add_test([=[${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${TIMEOUT} ${labels} ${cost})\n")
endforeach()

foreach(slow IN LISTS SLOW)
  if(NOT slow IN_LIST found_slow)
    message(WARNING "${PROGRAM}: the slow test ${slow} is not among its tests")
  endif()
endforeach()

if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL script)
  file(WRITE "${OUTPUT}" "${script}")
endif()
