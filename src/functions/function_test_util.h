// Helpers shared by the function tests: one-time set-up of the tables, defining
// variables, tables of expansions, and expansions expected to end the program.
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "core/strcache.h"
#include "core/test_support.h"
#include "files/file.h"
#include "functions/function.h"
#include "reader/read.h"
#include "search/dir.h"
#include "variables/expand.h"
#include "variables/variable.h"

namespace functest {

// Creates the tables expansion needs (variables, strings, files, directories,
// functions) once per process.
inline void init_tables() {
  static bool done = false;
  if (done) return;
  done = true;
  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
}

// Defines name in the global set (origin o_file unless given).
inline void define(const char *name, const char *value, bool recursive = true,
                   variable_origin origin = o_file) {
  define_variable_in_set(name, strlen(name), value, origin, recursive, nullptr, nullptr);
}

using testsupport::expand;
using testsupport::outcome;

// The exit status and standard error of a child that expands text.
inline outcome expand_in_child(const char *text) {
  return testsupport::run_in_child([text] { variable_expand(text); });
}

// A text to expand and what it should give (a result, or a fatal message).
struct Case {
  const char *text;
  const char *expected;
};

// Expects each text to expand to its expected result.
inline void expect_all(const Case *cases, size_t n) {
  for (size_t i = 0; i < n; ++i)
    EXPECT_EQ(expand(cases[i].text), cases[i].expected) << "expanding " << cases[i].text;
}

// Expects each text to end the program with status 2 and exactly the expected
// message on standard error.
inline void expect_fatal_all(const Case *cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    outcome r = expand_in_child(cases[i].text);
    EXPECT_EQ(r.status, 2) << cases[i].text;
    EXPECT_EQ(r.err, cases[i].expected) << cases[i].text;
  }
}

// Makes `reading_file` point at a fixed makefile position while alive.
struct reading_at {
  floc where;
  const floc *saved;
  reading_at(const char *file, unsigned long line) : where{file, line}, saved(reading_file) {
    reading_file = &where;
  }
  ~reading_at() { reading_file = saved; }
};

}  // namespace functest
