# Tests registered with CTest: the GoogleTest cases of src/**/*_test.cc, one
# by one, and one test per scenario file tests/*.scen run against our `make`.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(ZUQ_TEST_SOURCES)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(unit_tests ${ZUQ_TEST_SOURCES})
  target_link_libraries(unit_tests PRIVATE ${zuq_core_link} GTest::gtest_main)
  # Listing the cases when the tests run keeps a crashing test from breaking
  # the build itself.
  gtest_discover_tests(unit_tests DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

file(GLOB ZUQ_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/*.scen)
foreach(scen IN LISTS ZUQ_SCENARIOS)
  get_filename_component(name ${scen} NAME_WE)
  add_test(NAME scenario.${name}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/run_scenarios.py
                   --make $<TARGET_FILE:make> ${scen})
endforeach()
