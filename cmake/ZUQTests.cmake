# Tests registered with CTest: the GoogleTest cases of src/**/*_test.cc, one
# by one, and one test per scenario file tests/*.scen run against our `make`.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(zuq_runner ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/run_scenarios.py)

# Under the sanitizers, leak reports name only unintended leaks: the records that
# are abandoned on purpose are listed in tests/lsan.supp.
set(zuq_sanitizer_env "")
if(ZUQ_SANITIZE)
  set(zuq_sanitizer_env "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
endif()

if(ZUQ_TEST_SOURCES)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(unit_tests ${ZUQ_TEST_SOURCES})
  target_link_libraries(unit_tests PRIVATE zuqmake_core GTest::gtest_main)
  # Listing the cases when the tests run keeps a crashing test from breaking
  # the build itself.
  gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       PROPERTIES ENVIRONMENT "${zuq_sanitizer_env}")
endif()

file(GLOB ZUQ_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.scen)
foreach(scen IN LISTS ZUQ_SCENARIOS)
  get_filename_component(name ${scen} NAME_WLE)
  add_test(NAME scenario.${name} COMMAND ${zuq_runner} --make $<TARGET_FILE:make> ${scen})
  set_tests_properties(scenario.${name} PROPERTIES ENVIRONMENT "${zuq_sanitizer_env}")
endforeach()

# Every failed search answered from memory is first run for real and must agree:
# the scenarios that search most, and a generated project of the usual shape.
add_test(NAME scenario.search_memo_checked
         COMMAND ${zuq_runner} --make $<TARGET_FILE:make>
                 ${CMAKE_SOURCE_DIR}/tests/rules.scen ${CMAKE_SOURCE_DIR}/tests/search.scen
                 ${CMAKE_SOURCE_DIR}/tests/remake.scen ${CMAKE_SOURCE_DIR}/tests/files.scen
                 ${CMAKE_SOURCE_DIR}/tests/compat_autotools.scen
                 ${CMAKE_SOURCE_DIR}/tests/compat_cmake.scen
                 ${CMAKE_SOURCE_DIR}/tests/compat_kbuild.scen
                 ${CMAKE_SOURCE_DIR}/tests/compat_misc.scen)
set_tests_properties(scenario.search_memo_checked PROPERTIES
                     ENVIRONMENT "ZUQ_CHECK_SEARCH_MEMO=1;${zuq_sanitizer_env}")
add_test(NAME tools.search_memo_checked
         COMMAND ${CMAKE_SOURCE_DIR}/tools/search_memo_check.sh $<TARGET_FILE:make>
                 ${CMAKE_SOURCE_DIR}/bench/gen_implicit_bench.py)
set_tests_properties(tools.search_memo_checked PROPERTIES ENVIRONMENT "${zuq_sanitizer_env}")
# Random trees of leaves, some of them buildable: the same outputs and files with the
# memory on (and every replay checked) as with it off.
add_test(NAME tools.search_memo_fuzz
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/search_memo_fuzz.py
                 --make $<TARGET_FILE:make> --seeds 1-40)
set_tests_properties(tools.search_memo_fuzz PROPERTIES ENVIRONMENT "${zuq_sanitizer_env}")

# The runner itself must see through an inherited make environment, notice
# every kind of mismatch, and refuse bad input.
set_tests_properties(scenario.harness PROPERTIES
                     ENVIRONMENT "MAKEFLAGS=k;MAKELEVEL=3;MFLAGS=-k")
add_test(NAME runner.detects_failures
         COMMAND ${zuq_runner} --make $<TARGET_FILE:make>
                 ${CMAKE_SOURCE_DIR}/tests/harness/failures.scen)
set_tests_properties(runner.detects_failures PROPERTIES
                     PASS_REGULAR_EXPRESSION "\n0 passed, 9 failed\n")
add_test(NAME runner.rejects_bad_sections
         COMMAND ${zuq_runner} --make $<TARGET_FILE:make>
                 ${CMAKE_SOURCE_DIR}/tests/harness/bad.scen)
set_tests_properties(runner.rejects_bad_sections PROPERTIES
                     PASS_REGULAR_EXPRESSION "bad.scen:2: unknown section 'output'")
add_test(NAME runner.rejects_missing_binary
         COMMAND ${zuq_runner} --make ${CMAKE_BINARY_DIR}/no-such-make
                 ${CMAKE_SOURCE_DIR}/tests/harness.scen)
set_tests_properties(runner.rejects_missing_binary PROPERTIES
                     PASS_REGULAR_EXPRESSION "no-such-make: not an executable file")

# The job count must not change what a build does: a fixed set of random graphs
# with double-colon rules gives the same recipes and products at -j1, -j4, -j16.
add_test(NAME tools.jobs_agree
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/jobs_agree.py
                 --make $<TARGET_FILE:make> --seeds 1-10 --nodes 150)
set_tests_properties(tools.jobs_agree PROPERTIES ENVIRONMENT "${zuq_sanitizer_env}")

# The --timings page rendered by headless Chromium (Debian's chromium package, installed
# by the script when missing): skipped, not failed, when no browser can be had.
add_test(NAME browser.timings_page
         COMMAND ${CMAKE_SOURCE_DIR}/tests/browser/timings_page.sh $<TARGET_FILE:make>)
set_tests_properties(browser.timings_page PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900
                     ENVIRONMENT "${zuq_sanitizer_env}")

# The compilation database of real builds: a CMake project built through CMake's Unix
# Makefiles generator with our binary as its make program, compared with CMake's own
# export; and the automake-style example. Both compile every entry with -fsyntax-only.
foreach(check cmake_project autotools_example)
  add_test(NAME compdb.${check}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/compdb/${check}.sh $<TARGET_FILE:make>)
  set_tests_properties(compdb.${check} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
                       ENVIRONMENT "${zuq_sanitizer_env}")
endforeach()
