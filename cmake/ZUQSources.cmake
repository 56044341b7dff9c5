# Source lists: ZUQ_CORE_SOURCES (the library), ZUQ_TEST_SOURCES (unit tests),
# ZUQ_BENCH_SOURCES (benchmarks). New files are picked up at the next build.
file(GLOB_RECURSE ZUQ_ALL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cc)

set(ZUQ_CORE_SOURCES ${ZUQ_ALL_SOURCES})
list(FILTER ZUQ_CORE_SOURCES EXCLUDE REGEX "_test\\.cc$")
list(REMOVE_ITEM ZUQ_CORE_SOURCES ${CMAKE_SOURCE_DIR}/src/driver/main.cc)

set(ZUQ_TEST_SOURCES ${ZUQ_ALL_SOURCES})
list(FILTER ZUQ_TEST_SOURCES INCLUDE REGEX "_test\\.cc$")

file(GLOB ZUQ_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cc)

if(NOT EXISTS ${CMAKE_SOURCE_DIR}/src/driver/main.cc)
  message(FATAL_ERROR "src/driver/main.cc is missing")
endif()
