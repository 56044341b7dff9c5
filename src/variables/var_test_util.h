// Test support for the variables module: every test gets a fresh, empty global
// variable set and scope chain, and the previous state is put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "driver/switches.h"
#include "reader/read.h"
#include "variables/assign.h"
#include "variables/environment.h"
#include "variables/expand.h"
#include "variables/target_vars.h"
#include "variables/variable.h"

// Swaps a fresh table into the one global variable set before each test and swaps the old table
// back afterwards, so pointers to the set itself stay valid throughout. The scope chain and
// reading position are saved with it, while the switches and the recipe prefix just return to
// fixed defaults. Derived fixtures that override SetUp must call this one first, and the static
// helpers then act on the current chain.
class VariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_table_ = global_variable_set.table;
    saved_global_ = global_setlist;
    saved_current_ = current_variable_set_list;
    saved_reading_ = reading_file;
    init_hash_global_variable_set();
    global_setlist.next = nullptr;
    global_setlist.next_is_parent = 0;
    current_variable_set_list = &global_setlist;
    reading_file = nullptr;
    env_overrides = 0;
    export_all_variables = 0;
    warn_undefined_variables_flag = 0;
    cmd_prefix = '\t';
    // Pattern definitions live outside the saved table, so they are discarded here and again in
    // TearDown, not restored.
    free_pattern_vars();
  }

  void TearDown() override {
    free_pattern_vars();
    // The test's own variables must be freed before the saved table is put back, since this walk
    // and hash_free both act on whatever table is installed.
    void **slot = global_variable_set.table.ht_vec;
    for (unsigned long i = 0; i < global_variable_set.table.ht_size; ++i) {
      if (HASH_VACANT(slot[i])) continue;
      variable *v = static_cast<variable *>(slot[i]);
      free(v->name);
      free(v->value);
      free(v);
    }
    hash_free(&global_variable_set.table, 0);
    global_variable_set.table = saved_table_;
    global_setlist = saved_global_;
    current_variable_set_list = saved_current_;
    reading_file = saved_reading_;
    env_overrides = 0;
    export_all_variables = 0;
    warn_undefined_variables_flag = 0;
    cmd_prefix = '\t';
  }

  // Defines `name` in the current chain's first set.
  static variable *def(const char *name, const char *value, variable_origin origin = o_file,
                       bool recursive = true) {
    return define_variable(name, strlen(name), value, origin, recursive);
  }

  // Runs one makefile-style assignment line (global).
  static variable *assign(const char *line, variable_origin origin = o_file, int target = 0) {
    // A literal cannot be modified, so the call gets a writable copy.
    std::string copy = line;
    return try_variable_definition(nullptr, copy.data(), origin, target);
  }

  // Searches from the current scope outwards; null when no visible definition exists.
  static variable *find(const char *name) { return lookup_variable(name, strlen(name)); }

  static std::string expand(const char *text) { return variable_expand(text); }

 private:
  hash_table saved_table_;
  variable_set_list saved_global_;
  variable_set_list *saved_current_;
  const floc *saved_reading_;
};
