// The built-in suffix list, suffix rules, pattern rules, terminal rules and variables.
#include <stdlib.h>
#include <string.h>

#include "core/misc.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "reader/nameseq.h"
#include "reader/rule_record.h"
#include "rules/rule.h"
#include "variables/variable.h"

// Serves both as the prerequisites of the suffix entry and as the value of SUFFIXES. The two
// literals join into one string, so the space after .info is needed to keep it apart from .dvi.
static const char default_suffixes[] =
    ".out .a .ln .o .c .cc .C .cpp .p .f .F .m .r .y .l .ym .yl .s .S .mod .sym .def .h .info "
    ".dvi .tex .texinfo .texi .txinfo .w .ch .web .sh .elc .el";

// Each row is a rule name and its recipe. A name with two suffixes goes from the first to the
// second: .c.o makes x.o from x.c. A single suffix builds a file without one: .c makes x from x.c.
// A newline inside a recipe separates its command lines, so .sh first copies and then runs chmod.
// The null row ends the loop that installs them.
static const char *const default_suffix_rules[][2] = {
    {".o", "$(LINK.o) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".s", "$(LINK.s) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".S", "$(LINK.S) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".c", "$(LINK.c) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cc", "$(LINK.cc) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".C", "$(LINK.C) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cpp", "$(LINK.cpp) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".f", "$(LINK.f) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".m", "$(LINK.m) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".p", "$(LINK.p) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".F", "$(LINK.F) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".r", "$(LINK.r) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".mod", "$(COMPILE.mod) -o $@ -e $@ $^"},
    {".def.sym", "$(COMPILE.def) -o $@ $<"},
    {".sh", "cat $< >$@ \n chmod a+x $@"},
    {".s.o", "$(COMPILE.s) -o $@ $<"},
    {".S.o", "$(COMPILE.S) -o $@ $<"},
    {".c.o", "$(COMPILE.c) $(OUTPUT_OPTION) $<"},
    {".cc.o", "$(COMPILE.cc) $(OUTPUT_OPTION) $<"},
    {".C.o", "$(COMPILE.C) $(OUTPUT_OPTION) $<"},
    {".cpp.o", "$(COMPILE.cpp) $(OUTPUT_OPTION) $<"},
    {".f.o", "$(COMPILE.f) $(OUTPUT_OPTION) $<"},
    {".m.o", "$(COMPILE.m) $(OUTPUT_OPTION) $<"},
    {".p.o", "$(COMPILE.p) $(OUTPUT_OPTION) $<"},
    {".F.o", "$(COMPILE.F) $(OUTPUT_OPTION) $<"},
    {".r.o", "$(COMPILE.r) $(OUTPUT_OPTION) $<"},
    {".mod.o", "$(COMPILE.mod) -o $@ $<"},
    {".c.ln", "$(LINT.c) -C$* $<"},
    {".y.ln", "$(YACC.y) $< \n $(LINT.c) -C$* y.tab.c \n $(RM) y.tab.c"},
    {".l.ln", "@$(RM) $*.c\n $(LEX.l) $< > $*.c\n$(LINT.c) -i $*.c -o $@\n $(RM) $*.c"},
    {".y.c", "$(YACC.y) $< \n mv -f y.tab.c $@"},
    {".l.c", "@$(RM) $@ \n $(LEX.l) $< > $@"},
    {".ym.m", "$(YACC.m) $< \n mv -f y.tab.c $@"},
    {".lm.m", "@$(RM) $@ \n $(LEX.m) $< > $@"},
    {".F.f", "$(PREPROCESS.F) $(OUTPUT_OPTION) $<"},
    {".r.f", "$(PREPROCESS.r) $(OUTPUT_OPTION) $<"},
    {".l.r", "$(LEX.l) $< > $@ \n mv -f lex.yy.r $@"},
    {".S.s", "$(PREPROCESS.S) $< > $@"},
    {".texinfo.info", "$(DOCWELD) $(DOCWELD_FLAGS) $< -o $@"},
    {".texi.info", "$(DOCWELD) $(DOCWELD_FLAGS) $< -o $@"},
    {".txinfo.info", "$(DOCWELD) $(DOCWELD_FLAGS) $< -o $@"},
    {".tex.dvi", "$(TEX) $<"},
    {".texinfo.dvi", "$(PAGECAST) $(PAGECAST_FLAGS) $<"},
    {".texi.dvi", "$(PAGECAST) $(PAGECAST_FLAGS) $<"},
    {".txinfo.dvi", "$(PAGECAST) $(PAGECAST_FLAGS) $<"},
    {".w.c", "$(CTANGLE) $< - $@"},
    {".web.p", "$(TANGLE) $<"},
    {".w.tex", "$(CWEAVE) $< - $@"},
    {".web.tex", "$(WEAVE) $<"},
    {nullptr, nullptr}};

static struct pspec default_pattern_rules[] = {{"(%)", "%", "$(AR) $(ARFLAGS) $@ $<"},
                                               {"%.out", "%", "@rm -f $@ \n cp $< $@"},
                                               {"%.c", "%.w %.ch", "$(CTANGLE) $^ $@"},
                                               {"%.tex", "%.w %.ch", "$(CWEAVE) $^ $@"},
                                               {nullptr, nullptr, nullptr}};

// The target % matches any name, so these rules are installed as terminal: they apply only when
// the prerequisite really exists, which stops make from searching for ways to build an RCS or SCCS
// file. For x.c the candidates are x.c,v, RCS/x.c,v, RCS/x.c, s.x.c and SCCS/s.x.c, in that order.
static struct pspec default_terminal_rules[] = {
    {"%", "%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%", "$(CHECKOUT,v)"},
    {"%", "s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
    {"%", "SCCS/s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
    {nullptr, nullptr, nullptr}};

// Values are stored unexpanded, so rows may refer to each other in any order and a changed CXX
// reaches COMPILE.cpp through COMPILE.cc. In CHECKOUT,v the leading + makes the line run even
// under -n, and the test on $@ makes it do nothing when the target already exists.
static const char *const default_variables[][2] = {
    {"AR", "ar"},
    {"ARFLAGS", "rv"},
    {"AS", "as"},
    {"CC", "cc"},
    {"CXX", "zuq++"},
    {"OBJC", "cc"},
    {"CHECKOUT,v", "+$(if $(wildcard $@),,$(CO) $(COFLAGS) $< $@)"},
    {"CO", "co"},
    {"COFLAGS", ""},
    {"CPP", "$(CC) -E"},
    {"FC", "f77"},
    {"F77", "$(FC)"},
    {"F77FLAGS", "$(FFLAGS)"},
    {"GET", "get"},
    {"LD", "ld"},
    {"LEX", "lex"},
    {"LINT", "lint"},
    {"M2C", "m2c"},
    {"PC", "pc"},
    {"YACC", "yacc"},
    {"DOCWELD", "docweld"},
    {"TEX", "tex"},
    {"PAGECAST", "pagecast"},
    {"WEAVE", "weave"},
    {"CWEAVE", "cweave"},
    {"TANGLE", "tangle"},
    {"CTANGLE", "ctangle"},
    {"RM", "rm -f"},
    {"LINK.o", "$(CC) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"COMPILE.C", "$(COMPILE.cc)"},
    {"COMPILE.cpp", "$(COMPILE.cc)"},
    {"LINK.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.C", "$(LINK.cc)"},
    {"LINK.cpp", "$(LINK.cc)"},
    {"YACC.y", "$(YACC) $(YFLAGS)"},
    {"LEX.l", "$(LEX) $(LFLAGS) -t"},
    {"YACC.m", "$(YACC) $(YFLAGS)"},
    {"LEX.m", "$(LEX) $(LFLAGS) -t"},
    {"COMPILE.f", "$(FC) $(FFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.f", "$(FC) $(FFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.r", "$(FC) $(FFLAGS) $(RFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.def", "$(M2C) $(M2FLAGS) $(DEFFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.mod", "$(M2C) $(M2FLAGS) $(MODFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.s", "$(CC) $(ASFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.s", "$(AS) $(ASFLAGS) $(TARGET_MACH)"},
    {"LINK.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(TARGET_MACH) -c"},
    {"PREPROCESS.S", "$(CC) -E $(CPPFLAGS)"},
    {"PREPROCESS.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -F"},
    {"PREPROCESS.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -F"},
    {"LINT.c", "$(LINT) $(LINTFLAGS) $(CPPFLAGS) $(TARGET_ARCH)"},
    {"OUTPUT_OPTION", "-o $@"},
    {"SCCS_OUTPUT_OPTION", "-G$@"},
    {".LIBPATTERNS", "lib%.so lib%.a"},
    {nullptr, nullptr}};

// Fills the suffix list and the SUFFIXES variable from the same text so that they agree at the
// start. The variable is defined in both branches, and no_builtin_variables_flag is not consulted
// here.
void set_default_suffixes(void) {
  enter_suffix_file();
  if (no_builtin_rules_flag) {
    // Without built-in rules the variable still exists, but empty, and no default suffixes are
    // attached to suffix_file. The 8 is the length of the name SUFFIXES.
    define_variable_in_set("SUFFIXES", 8, "", o_default, 0, &global_variable_set, NILF);
    return;
  }
  // The parser is given a movable pointer to non-const text, so it works on a heap copy and not on
  // the constant list.
  char *text = xstrdup(default_suffixes);
  // The parser advances p, so text keeps the start of the allocation for the free below.
  char *p = text;
  suffix_file->deps = enter_prereqs(PARSE_FILE_SEQ(&p, dep, 0, 0, 0), nullptr);
  forget_deps_tail(suffix_file);
  free(text);
  // The 0 marks a simply expanded variable: the value is plain text with nothing to expand later.
  define_variable_in_set("SUFFIXES", 8, default_suffixes, o_default, 0, &global_variable_set, NILF);
}

// Every built-in suffix recipe, kept for the whole run: a makefile rule for
// the same suffix pair later replaces the file's recipe, and the built-in one
// must stay owned by someone rather than be lost.
static struct commands
    *builtin_suffix_recipes[sizeof default_suffix_rules / sizeof default_suffix_rules[0]];

// Attaches the built-in recipes to ordinary file entries named after the suffixes, such as .c.o.
// It gives way to recipes already present, so it has to run after the makefile rules it should
// respect have been recorded.
void install_default_suffix_rules(void) {
  if (no_builtin_rules_flag) return;
  for (unsigned int i = 0; default_suffix_rules[i][0] != nullptr; ++i) {
    struct file *f = enter_file(strcache_add(default_suffix_rules[i][0]));
    // A recipe the makefiles gave first stays.
    if (f->cmds != nullptr) continue;
    // Zeroed memory leaves the file location empty, as a built-in recipe comes from no makefile
    // line.
    struct commands *cmds = static_cast<struct commands *>(xcalloc(sizeof(struct commands)));
    cmds->commands = xstrdup(default_suffix_rules[i][1]);
    // Stored under the index of its table row. Rows skipped above leave their slot null, and so
    // does the closing null row, which the array size also counts.
    builtin_suffix_recipes[i] = cmds;
    f->cmds = cmds;
  }
}

// Hands both tables to install_pattern_rule, the ordinary patterns first; the second argument is 0
// for those and 1 for the terminal ones. One switch turns off both.
void install_default_implicit_rules(void) {
  if (no_builtin_rules_flag) return;
  for (struct pspec *p = default_pattern_rules; p->target != nullptr; ++p)
    install_pattern_rule(p, 0);
  for (struct pspec *p = default_terminal_rules; p->target != nullptr; ++p)
    install_pattern_rule(p, 1);
}

// Has its own switch, so turning off only the built-in rules still leaves CC, COMPILE.c and the
// rest for makefiles to use. The origin o_default ranks these values lowest, so a definition from
// a makefile or the command line replaces them. The argument 1 makes them recursive, so references
// such as $(CFLAGS) are looked up at each use and may be set later.
void define_default_variables(void) {
  if (no_builtin_variables_flag) return;
  for (unsigned int i = 0; default_variables[i][0] != nullptr; ++i)
    define_variable_in_set(default_variables[i][0],
                           static_cast<unsigned int>(strlen(default_variables[i][0])),
                           default_variables[i][1], o_default, 1, &global_variable_set, NILF);
}
