// Unit tests for target- and pattern-specific variables: recording, the sorted
// pattern list, and the scope chain each file gets.
#include "variables/target_vars.h"

#include <limits.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/strcache.h"
#include "files/file.h"
#include "reader/eval.h"
#include "variables/var_test_util.h"

namespace {

class TargetVarsTest : public VariablesTest {
 protected:
  void SetUp() override {
    VariablesTest::SetUp();
    strcache_init();
    if (files.ht_vec == nullptr) init_hash_files();
  }

  // Records the rule line «targets: defn» (blank-separated targets).
  static void record(const char *targets, const char *defn, bool override_v = false,
                     bool export_v = false, bool private_v = false) {
    nameseq *head = nullptr, **tail = &head;
    std::string names = targets;
    size_t pos = 0;
    while (pos < names.size()) {
      size_t end = names.find(' ', pos);
      if (end == std::string::npos) end = names.size();
      nameseq *ns = static_cast<nameseq *>(xcalloc(sizeof(nameseq)));
      ns->name = strcache_add(names.substr(pos, end - pos).c_str());
      *tail = ns;
      tail = &ns->next;
      pos = end + 1;
    }
    vmodifiers vmod{};
    vmod.override_v = override_v;
    vmod.export_v = export_v;
    vmod.private_v = private_v;
    std::string text = defn;
    floc at = {"Makefile", 1};
    record_target_var(head, text.data(), override_v ? o_override : o_file, &vmod, &at);
  }

  // The expansion of `text` for the file `name`, with its chain made ready.
  static std::string in(const char *name, const char *text) {
    file *f = lookup_file(name);
    if (f == nullptr) f = enter_file(strcache_add(name));
    initialize_file_variables(f, 0);
    return variable_expand_for_file(text, f);
  }
};

TEST_F(TargetVarsTest, PatternListIsSortedByLengthInOrderOfDefinition) {
  for (const char *p : {"%.o", "lib%.a", "%.c", "x%"}) {
    const char *t = strcache_add(p);
    create_pattern_var(t, strchr(t, '%'));
  }
  // Patterns of 256 characters or more are placed by walking the list.
  std::string longb = std::string(300, 'b') + "%", longa = std::string(300, 'a') + "%";
  const char *lb = strcache_add(longb.c_str()), *la = strcache_add(longa.c_str());
  create_pattern_var(lb, strchr(lb, '%'));
  create_pattern_var(la, strchr(la, '%'));
  const char *h = strcache_add("%.h");
  create_pattern_var(h, h);

  std::vector<std::string> got;
  for (pattern_var *p = pattern_vars; p; p = p->next) got.push_back(p->target);
  std::vector<std::string> want = {"x%", "%.o", "%.c", "%.h", "lib%.a", longb, longa};
  EXPECT_EQ(got, want);
  for (pattern_var *p = pattern_vars; p; p = p->next) {
    EXPECT_EQ(p->len, strlen(p->target));
    EXPECT_EQ(p->suffix, strchr(p->target, '%') + 1);
  }
}

TEST_F(TargetVarsTest, PatternMatching) {
  const char *o = strcache_add("%.o");
  create_pattern_var(o, o);
  const char *t = strcache_add("lib%.a");
  create_pattern_var(t, strchr(t, '%'));
  const struct {
    const char *name;
    const char *first;
  } cases[] = {{"foo.o", "%.o"},   {".o", nullptr},    {"a.o", "%.o"},      {"libx.a", "lib%.a"},
               {"lib.a", nullptr}, {"foo.c", nullptr}, {"xlibx.a", nullptr}};
  for (const auto &c : cases) {
    pattern_var *p = lookup_pattern_var(nullptr, c.name);
    EXPECT_STREQ(p ? p->target : nullptr, c.first) << c.name;
    if (p != nullptr) {
      EXPECT_EQ(lookup_pattern_var(p, c.name), nullptr);
    }
  }
}

// Every match of a name, in list order, as lookup_pattern_var steps through them.
static std::vector<std::string> matches_of(const char *name) {
  std::vector<std::string> got;
  for (pattern_var *p = lookup_pattern_var(nullptr, name); p; p = lookup_pattern_var(p, name))
    got.push_back(p->target + std::string("#") + p->variable.name);
  return got;
}

TEST_F(TargetVarsTest, ManyPatternsMatchInListOrder) {
  // Enough definitions that look-ups go through the index of patterns; the same
  // pattern defined again, equal lengths defined out of order, and prefixes.
  const char *defs[][2] = {{"%.o", "A"},   {"lib%.o", "B"}, {"%", "C"},      {"l%", "D"},
                           {"%.o", "E"},   {"%o", "F"},     {"lib%", "G"},   {"x%.o", "H"},
                           {"li%.o", "I"}, {"%.o", "J"},    {"%b.o", "K"},   {"lib%.a", "L"}};
  for (auto &d : defs) {
    const char *t = strcache_add(d[0]);
    create_pattern_var(t, strchr(t, '%'))->variable.name = const_cast<char *>(d[1]);
  }
  for (int i = 0; i < 48; ++i) {
    std::string q = "%.q" + std::to_string(i);
    const char *t = strcache_add(q.c_str());
    create_pattern_var(t, t)->variable.name = const_cast<char *>("Q");
  }
  const struct {
    const char *name;
    std::vector<std::string> want;
  } cases[] = {
      {"libx.o", {"%#C", "l%#D", "%o#F", "%.o#A", "%.o#E", "%.o#J", "lib%#G", "li%.o#I",
                  "lib%.o#B"}},
      {"lib.o", {"%#C", "l%#D", "%o#F", "%.o#A", "%.o#E", "%.o#J", "lib%#G", "%b.o#K", "li%.o#I"}},
      {"b.o", {"%#C", "%o#F", "%.o#A", "%.o#E", "%.o#J"}},  // %b.o needs a stem
      {"ab.o", {"%#C", "%o#F", "%.o#A", "%.o#E", "%.o#J", "%b.o#K"}},
      {"x.q7", {"%#C", "%.q7#Q"}},
      {"o", {"%#C"}},
      {"", {}},
  };
  for (const auto &c : cases) EXPECT_EQ(matches_of(c.name), c.want) << c.name;
  // A definition made after the look-ups is found too, in its place.
  const char *late = strcache_add("%x.o");
  create_pattern_var(late, late)->variable.name = const_cast<char *>("M");
  EXPECT_EQ(matches_of("ax.o"), (std::vector<std::string>{"%#C", "%o#F", "%.o#A", "%.o#E",
                                                          "%.o#J", "%x.o#M"}));
  for (pattern_var *p = pattern_vars; p; p = p->next) p->variable.name = nullptr;
}

TEST_F(TargetVarsTest, InheritedThroughTheParent) {
  assign("CFLAGS = -O");
  record("prog", "CFLAGS += -g");
  file *prog = lookup_file("prog");
  file *dep = enter_file(strcache_add("prog_dep.o"));
  set_file_parent(dep, prog);
  EXPECT_EQ(in("prog", "$(CFLAGS)"), "-O -g");
  EXPECT_EQ(in("prog_dep.o", "$(CFLAGS)"), "-O -g");
  EXPECT_EQ(in("unrelated", "$(CFLAGS)"), "-O");
  set_file_parent(dep, nullptr);
  EXPECT_EQ(in("prog_dep.o", "$(CFLAGS)"), "-O");  // the chain is rebuilt
}

// The count of scope changes is 32 bits: when it comes round to the value a chain
// was linked at, that chain must still be linked again.
TEST_F(TargetVarsTest, AChainIsLinkedAgainWhenTheChangeCountComesRound) {
  assign("CFLAGS = -O");
  record("wrap", "CFLAGS += -g");
  file *prog = lookup_file("wrap");
  file *dep = enter_file(strcache_add("wrap_dep.o"));
  scope_chain_epoch = UINT_MAX;
  set_file_parent(dep, prog);  // the count wraps
  EXPECT_EQ(in("wrap_dep.o", "$(CFLAGS)"), "-O -g");
  scope_chain_epoch = UINT_MAX;   // as after 2^32 - 1 further changes
  set_file_parent(dep, nullptr);  // the count wraps to the same value again
  EXPECT_EQ(in("wrap_dep.o", "$(CFLAGS)"), "-O");
}

TEST_F(TargetVarsTest, ALongChainLinksOnlyTheTargetsThatHaveVariables) {
  // ch0 <- ch1 <- ... <- ch99, each made on behalf of the one before it; only
  // ch0, ch50 and the pattern-matched ch70 have variables.  A look-up from the
  // end passes the others without walking them, and sees what it saw before.
  assign("CX = g");
  record("ch0", "CX = top");
  record("ch50", "CX += mid");
  record("ch50", "CP = hidden", false, false, /*private_v=*/true);
  record("%h70", "CQ = pat");
  std::vector<file *> chain;
  for (int i = 0; i < 100; ++i) {
    chain.push_back(enter_file(strcache_add(("ch" + std::to_string(i)).c_str())));
    if (i > 0) set_file_parent(chain[i], chain[i - 1]);
  }
  EXPECT_EQ(in("ch99", "$(CX) [$(CP)] $(CQ)"), "top mid [] pat");
  EXPECT_EQ(in("ch60", "$(CX) [$(CP)] [$(CQ)]"), "top mid [] []");
  EXPECT_EQ(in("ch50", "$(CX) [$(CP)]"), "top mid [hidden]");
  EXPECT_EQ(in("ch49", "$(CX)"), "top");
  // ch99 -> ch70's pattern set -> ch50 -> ch0 -> the global link.
  int links = 0;
  for (variable_set_list *l = chain[99]->variables; l != nullptr; l = l->next) ++links;
  EXPECT_EQ(links, 6);  // ch99, ch70 (own and pattern links), ch50, ch0, global
  // A new parent is seen at once.
  set_file_parent(chain[99], chain[49]);
  EXPECT_EQ(in("ch99", "$(CX) [$(CQ)]"), "top []");
  set_file_parent(chain[99], nullptr);
  EXPECT_EQ(in("ch99", "$(CX)"), "g");
}

TEST_F(TargetVarsTest, PatternThenTargetAppends) {
  assign("CFLAGS = -O");
  record("%.o", "CFLAGS += -fpic");
  record("foo.o", "CFLAGS += -g");
  EXPECT_EQ(in("foo.o", "$(CFLAGS)"), "-O -fpic -g");
  EXPECT_EQ(in("bar.o", "$(CFLAGS)"), "-O -fpic");
}

TEST_F(TargetVarsTest, ShorterPatternsApplyFirst) {
  for (int order = 0; order < 2; ++order) {
    free_pattern_vars();
    if (order == 0) {
      record("%.o", "X = a");
      record("f%.o", "X = b");
    } else {
      record("f%.o", "X = b");
      record("%.o", "X = a");
    }
    std::string name = "fo" + std::to_string(order) + ".o";
    EXPECT_EQ(in(name.c_str(), "$(X)"), "b") << order;
  }
}

TEST_F(TargetVarsTest, PatternFlavors) {
  assign("V = early");
  record("%.x", "S := $(V)");
  record("%.x", "R = $(V)");
  record("%.x", "C ?= cond");
  record("%.x", "G ?= cond");
  assign("V = late");
  assign("G = global");
  EXPECT_EQ(in("one.x", "$(S) $(R) $(C) $(G)"), "early late cond global");
  file *f = lookup_file("one.x");
  ASSERT_NE(f->pat_variables, nullptr);
  variable *s = lookup_variable_in_set("S", 1, f->pat_variables->set);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flavor, f_simple);
  EXPECT_TRUE(s->per_target);
  // Chain: own set -> pattern set -> global.
  EXPECT_EQ(f->variables->next, f->pat_variables);
  EXPECT_EQ(f->variables->next_is_parent, 0);
  EXPECT_EQ(f->pat_variables->next, &global_setlist);
  EXPECT_EQ(f->pat_variables->next_is_parent, 1);
}

TEST_F(TargetVarsTest, CommandLineWinsUnlessOverride) {
  assign("X=cmd", o_command);
  record("cl_t1", "X = mine");
  EXPECT_EQ(in("cl_t1", "$(X)"), "cmd");
  record("cl_t2", "X = mine", /*override_v=*/true);
  EXPECT_EQ(in("cl_t2", "$(X)"), "mine");
  record("%.cl", "X += mine");
  EXPECT_EQ(in("p.cl", "$(X)"), "cmd");
  variable *v = lookup_variable_in_set("X", 1, lookup_file("cl_t1")->variables->set);
  EXPECT_EQ(v->origin, o_command);
  EXPECT_FALSE(v->append);
}

TEST_F(TargetVarsTest, ModifiersAndFlags) {
  record("mod_t", "A = 1", false, /*export_v=*/true, /*private_v=*/true);
  record("mod_t", "B = 2");
  variable_set *set = lookup_file("mod_t")->variables->set;
  variable *a = lookup_variable_in_set("A", 1, set), *b = lookup_variable_in_set("B", 1, set);
  EXPECT_TRUE(a->per_target && a->private_var);
  EXPECT_EQ(a->export_, v_export);
  EXPECT_TRUE(b->per_target);
  EXPECT_FALSE(b->private_var);
  EXPECT_EQ(b->export_, v_default);
  EXPECT_STREQ(a->fileinfo.filenm, "Makefile");
}

TEST_F(TargetVarsTest, PrivateIsNotSeenByPrerequisites) {
  record("priv_t", "P = 1", false, false, /*private_v=*/true);
  file *dep = enter_file(strcache_add("priv_dep"));
  set_file_parent(dep, lookup_file("priv_t"));
  EXPECT_EQ(in("priv_t", "[$(P)]"), "[1]");
  EXPECT_EQ(in("priv_dep", "[$(P)]"), "[]");
}

TEST_F(TargetVarsTest, SeveralTargetsOnOneLine) {
  record("multi_a multi_b %.multi", "M = both");
  EXPECT_EQ(in("multi_a", "$(M)"), "both");
  EXPECT_EQ(in("multi_b", "$(M)"), "both");
  EXPECT_EQ(in("x.multi", "$(M)"), "both");
}

TEST_F(TargetVarsTest, DoubleColonEntriesShareTheFirstEntrysVariables) {
  file first{}, second{};
  first.name = "dc";
  second.name = "dc";
  first.double_colon = &first;
  second.double_colon = &first;
  initialize_file_variables(&first, 1);
  define_variable_for_file("D", 1, "one", o_file, 0, &first);
  initialize_file_variables(&second, 1);
  define_variable_for_file("E", 1, "two", o_file, 0, &second);
  EXPECT_EQ(second.variables->next, first.variables);
  EXPECT_EQ(second.variables->next_is_parent, 0);
  EXPECT_STREQ(variable_expand_for_file("$(D) $(E)", &second), "one two");
  EXPECT_STREQ(variable_expand_for_file("$(D) [$(E)]", &first), "one []");
  free_variable_set(second.variables);
  free_variable_set(first.variables);
}

TEST_F(TargetVarsTest, RecordedOnTheFirstEntryOfADoubleColonChain) {
  file *f = enter_file(strcache_add("dc_rec"));
  f->double_colon = f;
  record("dc_rec", "Z = 1");
  EXPECT_NE(lookup_variable_in_set("Z", 1, f->variables->set), nullptr);
}

TEST_F(TargetVarsTest, ConditionalFindsTheGlobalVariable) {
  variable *g = assign("Q = global");
  g->export_ = v_export;
  record("cond_t", "Q ?= mine");
  EXPECT_EQ(lookup_variable_in_set("Q", 1, lookup_file("cond_t")->variables->set), nullptr);
  EXPECT_EQ(in("cond_t", "$(Q)"), "global");
  // The found (global) variable takes the target definition's settings.
  EXPECT_TRUE(g->per_target);
  EXPECT_EQ(g->export_, v_default);
}

TEST_F(TargetVarsTest, MalformedDefinitionIsFatal) {
  for (const char *target : {"bad_t", "bad%.t"})
    EXPECT_EXIT(record(target, "not an assignment"), ::testing::ExitedWithCode(2),
                "^Makefile:1: \\*\\*\\* Malformed target-specific variable definition\\.  "
                "Stop\\.\n$")
        << target;
}

}  // namespace
