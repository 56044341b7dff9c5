// Unit tests for the recipe environment and the start-up definitions.
#include "variables/environment.h"

#include <map>

#include "driver/run.h"
#include "files/file.h"
#include "variables/target_vars.h"
#include "variables/var_test_util.h"

namespace {

// Builds the recipe environment from variables set up by each test and compares it as a map from
// name to value. Tests define variables globally or in a target's own set, adjust their export
// setting, and call `env_for`, which runs target_environment and frees what it returns. The
// environment's SHELL record and the make level are globals shared with the rest of the program,
// so the fixture saves them and puts them back around each test. The last tests run
// define_automatic_variables first and check how its definitions reach a recipe.
class EnvironmentTest : public VariablesTest {
 protected:
  void SetUp() override {
    VariablesTest::SetUp();
    saved_shell_ = shell_var;
    // With neither name nor value in shell_var, a SHELL marked v_noexport is left out, so tests
    // begin as if the environment had no SHELL. The saved copy keeps the old pointers for
    // TearDown.
    shell_var = variable{};
    saved_makelevel_ = makelevel;
  }
  void TearDown() override {
    shell_var = saved_shell_;
    makelevel = saved_makelevel_;
    VariablesTest::TearDown();
  }

  // The environment for `f` as a name -> value map.
  static std::map<std::string, std::string> env_for(file *f) {
    // The caller owns both the array and each entry, so both are freed here.
    char **env = target_environment(f);
    std::map<std::string, std::string> m;
    for (char **e = env; *e; ++e) {
      std::string s = *e;
      // Splits at the first `=`, so a value that contains `=` stays whole.
      size_t eq = s.find('=');
      // The map would silently merge a name listed twice, so duplicates are caught before the
      // insert.
      EXPECT_EQ(m.count(s.substr(0, eq)), 0u) << "twice: " << s;
      m[s.substr(0, eq)] = s.substr(eq + 1);
      free(*e);
    }
    free(env);
    return m;
  }

  // Imports NAME=value as the start-up does.
  static variable *import(const char *name, const char *value) {
    // The record is recursive, yet its o_env origin makes target_environment pass the value on
    // unexpanded.
    variable *v = def(name, value, o_env, true);
    v->export_ = v_export;
    return v;
  }

 private:
  variable saved_shell_;
  unsigned int saved_makelevel_;
};

TEST_F(EnvironmentTest, WhatIsExportedByDefault) {
  import("PATH", "/bin:$(not expanded)");
  def("X", "1");                    // makefile: no
  def("O", "1", o_override);        // override: no
  def("C", "cmd", o_command);       // command line: yes
  def("D", "1", o_default);         // default: no
  def("AUTO", "1", o_automatic);    // automatic: no
  def("E", "env", o_env_override);  // environment under -e: yes
  // v_ifset goes by origin, not by content: the empty IFSET from a makefile is exported, while
  // IFDEF with a default origin is not.
  def("IFSET", "", o_file)->export_ = v_ifset;
  def("IFDEF", "", o_default)->export_ = v_ifset;
  def("NO", "x", o_command)->export_ = v_noexport;
  def("bad-name", "x", o_command);  // not usable in an environment
  // The children's level is one more than this, hence the expected `1`.
  makelevel = 0;
  auto env = env_for(nullptr);
  std::map<std::string, std::string> want = {{"PATH", "/bin:$(not expanded)"},
                                             {"C", "cmd"},
                                             {"E", "env"},
                                             {"IFSET", ""},
                                             {"MAKELEVEL", "1"}};
  // Comparing whole maps also fails on any variable that should have stayed out.
  EXPECT_EQ(env, want);
}

TEST_F(EnvironmentTest, ExportDirectivesAndExportAll) {
  def("X", "1");
  def("a.b", "2");
  def("a-c", "3")->export_ = v_export;
  EXPECT_EQ(env_for(nullptr).count("X"), 0u);
  export_all_variables = 1;
  auto env = env_for(nullptr);
  EXPECT_EQ(env["X"], "1");
  EXPECT_EQ(env.count("a.b"), 0u);  // not exportable even under export-all
  // v_export is decided before the name's exportable flag is looked at; export-all is decided
  // after it.
  EXPECT_EQ(env["a-c"], "3");       // an explicit export still applies
}

TEST_F(EnvironmentTest, RecursiveValuesAreExpandedInTheTargetsContext) {
  def("Y", "global-y");
  def("X", "$(Y)")->export_ = v_export;
  def("S", "$(Y)", o_file, false)->export_ = v_export;
  file t{};
  initialize_file_variables(&t, 1);
  define_variable_for_file("Y", 1, "t-y", o_file, 0, &t);
  auto env = env_for(&t);
  // X is global, but it is expanded with the target's chain current, so `$(Y)` finds `t-y`. With a
  // null file the global Y is used.
  EXPECT_EQ(env["X"], "t-y");
  EXPECT_EQ(env["S"], "$(Y)");  // simple values go as stored
  EXPECT_EQ(env_for(nullptr)["X"], "global-y");
  free_variable_set(t.variables);
}

TEST_F(EnvironmentTest, TargetVariablesTakeTheGlobalExportSetting) {
  file t{};
  initialize_file_variables(&t, 1);
  variable *tv = define_variable_for_file("X", 1, "1", o_file, 0, &t);
  tv->per_target = 1;
  tv->export_ = v_default;
  EXPECT_EQ(env_for(&t).count("X"), 0u);

  def("X", "0")->export_ = v_export;
  // The global setting is taken over only while the target's own is v_default. The call then
  // stores it in the target's record, as the last check shows.
  tv->export_ = v_default;
  // Sets are walked from the innermost outwards and the first entry for a name stays, so the
  // global `0` is ignored.
  EXPECT_EQ(env_for(&t)["X"], "1");  // the innermost definition decides
  EXPECT_EQ(tv->export_, v_export);
  free_variable_set(t.variables);
}

TEST_F(EnvironmentTest, ShellFromTheEnvironmentIsPassedOnButNotUsed) {
  variable *sh = import("SHELL", "/bin/csh");
  sh->export_ = v_noexport;
  // These are literals, which must not be freed; TearDown only puts the old record back.
  shell_var.name = const_cast<char *>("SHELL");
  shell_var.length = 5;
  shell_var.value = const_cast<char *>("/bin/csh");
  define_automatic_variables();
  EXPECT_STREQ(find("SHELL")->value, "/bin/sh");
  EXPECT_EQ(find("SHELL")->origin, o_file);
  // The makefile's SHELL is marked v_noexport, so shell_var is sent in its place.
  EXPECT_EQ(env_for(nullptr)["SHELL"], "/bin/csh");

  // A makefile's export SHELL = ... is what children then see.
  variable *v = assign("SHELL = /bin/bash");
  // With v_export the variable itself is returned and shell_var no longer matters.
  v->export_ = v_export;
  EXPECT_EQ(env_for(nullptr)["SHELL"], "/bin/bash");
}

TEST_F(EnvironmentTest, ShellWithoutOneInTheEnvironment) {
  define_automatic_variables();
  variable *sh = find("SHELL");
  EXPECT_STREQ(sh->value, "/bin/sh");
  EXPECT_EQ(sh->origin, o_default);
  // A default origin keeps SHELL out, and the fixture left no environment SHELL to send instead.
  EXPECT_EQ(env_for(nullptr).count("SHELL"), 0u);
}

TEST_F(EnvironmentTest, MakelevelIsOneMore) {
  import("MAKELEVEL", "2");
  // The variable's text `2` and the exported `3` both come from this number. The table's own
  // MAKELEVEL is dropped before the new entry is added, so the name appears once.
  makelevel = 2;
  define_automatic_variables();
  EXPECT_EQ(expand("$(MAKELEVEL)"), "2");
  EXPECT_EQ(find("MAKELEVEL")->origin, o_env);
  EXPECT_EQ(env_for(nullptr)["MAKELEVEL"], "3");
}

TEST_F(EnvironmentTest, MakefilesIsExportedOnlyWithAValue) {
  define_automatic_variables();
  EXPECT_EQ(env_for(nullptr).count("MAKEFILES"), 0u);
  // The assignment changes the origin from default to file, which is what v_ifset tests.
  assign("MAKEFILES = extra.mk");
  EXPECT_EQ(env_for(nullptr)["MAKEFILES"], "extra.mk");
}

TEST_F(EnvironmentTest, AutomaticVariableForms) {
  define_automatic_variables();
  const struct {
    const char *name, *value;
  } cases[] = {{"@D", "$(patsubst %/,%,$(dir $@))"},
               {"+D", "$(patsubst %/,%,$(dir $+))"},
               {"%D", "$(patsubst %/,%,$(dir $%))"},
               {"<F", "$(notdir $<)"},
               {"^F", "$(notdir $^)"},
               {"?F", "$(notdir $?)"}};
  for (const auto &c : cases) {
    variable *v = find(c.name);
    ASSERT_NE(v, nullptr) << c.name;
    EXPECT_STREQ(v->value, c.value);
    EXPECT_TRUE(v->recursive);
    EXPECT_EQ(v->origin, o_automatic);
  }
  int forms = 0;
  for (const char *p = "@%*<?^+"; *p; ++p)
    for (const char *k = "DF"; *k; ++k) forms += find((std::string(1, *p) + *k).c_str()) != nullptr;
  // Seven automatic variables, each with a D and an F form.
  EXPECT_EQ(forms, 14);
  variable *ver = find("MAKE_VERSION");
  ASSERT_NE(ver, nullptr);
  // Holds only while remote_description is null or empty; otherwise a `-` and that text follow the
  // version.
  EXPECT_STREQ(ver->value, version_string);
  EXPECT_EQ(ver->origin, o_default);
}

}  // namespace
