# How a test program's GoogleTest tests become CTest tests.
#
#   kv_discover_tests(<target> [PER_TEST] [PROPERTIES <name> <value>...])
#
# With KV_CTEST_PER_SUITE OFF (the default) every test is a CTest test of
# its own (gtest_discover_tests), run in a process of its own. With it ON
# every test suite is one CTest test, named after the suite, whose tests run
# in one process (--gtest_filter=<suite>.*): a test process of the sanitizer
# builds spends a few tenths of a second starting and checking for leaks at
# its end whatever its tests do, which over the thousands of tests is most of
# the suite's time. A suite's tests must then not depend on running alone;
# CI runs this way. PER_TEST keeps one process per test for a program whose
# tests load the product drivers through unixODBC's Driver Manager: it
# keeps what it read of odbc.ini, and a loaded driver what it read of its
# environment, for the life of the process.
#
# The suites are listed after each build of the program (--gtest_list_tests),
# as gtest_discover_tests lists its tests; a program not built yet shows as
# the failing test <target>_NOT_BUILT.
#
# This file is also the script that lists them (cmake -P, below).
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${KV_TEST_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${KV_TEST_WORKING_DIR}"
                  TIMEOUT 60 RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${KV_TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
  endif()
  # A suite line starts in the first column ("Suite." or "Prefix/Suite.",
  # perhaps followed by "  # TypeParam = ..."); its tests are indented.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      # A suite has twice the five minutes a test has; a hang still ends.
      string(APPEND script
             "add_test([==[${suite}]==] \"${KV_TEST_EXECUTABLE}\" [==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY \"${KV_TEST_WORKING_DIR}\""
             " TIMEOUT 600 ${KV_TEST_PROPERTIES})\n")
    endif()
  endforeach()
  file(WRITE "${KV_CTEST_FILE}" "${script}")
  return()
endif()

include_guard(GLOBAL)
option(KV_CTEST_PER_SUITE "One CTest test per GoogleTest suite (one process each) instead of per test" OFF)
set(KV_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(kv_discover_tests target)
  cmake_parse_arguments(ARG "PER_TEST" "" "PROPERTIES" ${ARGN})
  if(NOT KV_CTEST_PER_SUITE OR ARG_PER_TEST)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
    return()
  endif()
  # The properties as text the listing script writes into set_tests_properties.
  set(properties "")
  list(LENGTH ARG_PROPERTIES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET ARG_PROPERTIES ${i} name)
      list(GET ARG_PROPERTIES ${j} value)
      string(APPEND properties " ${name} [==[${value}]==]")
    endforeach()
  endif()
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D KV_TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D KV_TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
            -D KV_CTEST_FILE=${ctest_file} "-D KV_TEST_PROPERTIES=${properties}"
            -P ${KV_GTEST_SUITES_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  file(WRITE ${include_file}
       "if(EXISTS \"${ctest_file}\")\n"
       "  include(\"${ctest_file}\")\n"
       "else()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
