// Tests of the compilation database's reading of commands: compiler names, source
// suffixes, the simple shell forms it follows, and the entries it writes.
#include <gtest/gtest.h>

#include "jobs/compdb.h"

namespace {

using Commands = std::vector<std::vector<std::string>>;

// Only digits and dots after the last dash count as a version, so "gcc-ar" keeps its ending and
// matches no driver. "gcc-" has nothing after the dash to remove, and "-gcc" has no target prefix
// before it.
TEST(CompDb, CompilerNames) {
  const struct {
    const char *word;
    bool want;
  } cases[] = {
      {"cc", true},
      {"gcc", true},
      {"g++", true},
      {"c++", true},
      {"clang", true},
      {"clang++", true},
      {"/usr/bin/gcc", true},
      {"gcc-12", true},
      {"clang++-15.0", true},
      {"x86_64-linux-gnu-gcc", true},
      {"arm-none-eabi-g++-12", true},
      {"gcc-ar", false},
      {"x86_64-linux-gnu-gcc-ranlib", false},
      {"c++filt", false},
      {"cc1", false},
      {"clang-tidy", false},
      {"tcc", false},
      {"ld", false},
      {"gcc-", false},
      {"-gcc", false},
  };
  for (const auto &c : cases) EXPECT_EQ(is_compiler_name(c.word), c.want) << c.word;
}

// The refused names include dots that do not start a suffix: "dir.c/x" has its dot in the
// directory, and ".c" and "d/.c" are hidden files.
TEST(CompDb, SourceSuffixes) {
  for (const char *yes :
       {"a.c", "d/a.cc", "a.cpp", "a.cxx", "a.C", "a.m", "a.mm", "a.s", "a.S", "a.c++", "x/y.sx"})
    EXPECT_TRUE(has_source_suffix(yes)) << yes;
  for (const char *no : {"a.o", "a.h", "a.hpp", "c", ".c", "dir.c/x", "d/.c", "a.cs"})
    EXPECT_FALSE(has_source_suffix(no)) << no;
}

// Read the lines with the C++ escapes undone. The cases cover quoted blanks kept in a word, an
// empty quoted argument, a continued line, and a backslash that double quotes leave in place.
TEST(CompDb, SimpleShellForms) {
  const struct {
    const char *line;
    Commands want;
  } readable[] = {
      {"cd obj && gcc -c ../a.c", {{"cd", "obj"}, {"gcc", "-c", "../a.c"}}},
      {"echo \"  CC  \" a.o; cc -DX='a b' -c a.c",
       {{"echo", "  CC  ", "a.o"}, {"cc", "-DX=a b", "-c", "a.c"}}},
      {"cc -DMSG=\\\"hi\\\" a\\ b.c\n", {{"cc", "-DMSG=\"hi\"", "a b.c"}}},
      {"gcc -c a.c \\\n  -o a.o", {{"gcc", "-c", "a.c", "-o", "a.o"}}},
      {"cc '' x#y a~z", {{"cc", "", "x#y", "a~z"}}},
      {"c++ -DGREETING=\"\\\"hello world\\\"\" \"a\\b\" \"x\\\ny\"",
       {{"c++", "-DGREETING=\"hello world\"", "a\\b", "xy"}}},
      {"", {}},
  };
  for (const auto &c : readable) {
    Commands got;
    EXPECT_TRUE(split_simple_shell(c.line, &got)) << c.line;
    EXPECT_EQ(got, c.want) << c.line;
  }
  // Each line holds something whose words or flow cannot be known from the text. In "\$x`y`" the
  // escaped dollar is accepted and the backquote after it causes the refusal; "~/x" is refused
  // because the tilde starts its word.
  for (const char *line :
       {"gcc -c $(x).c", "gcc -c `f`", "for f in *.c; do gcc -c $f; done", "gcc -E a.c > a.i",
        "gcc -c a.c || exit 1", "gcc -c a.c &", "CFLAGS=-O gcc -c a.c", "gcc \"$HOME/a.c\"",
        "gcc \"\\$x`y`\"", "gcc 'open", "(cd x && gcc -c a.c)", "gcc -c a.c # note",
        "cd ~/x && cc a.c"}) {
    Commands got;
    // Only the result is checked, since `got` may hold commands read before the refusal.
    EXPECT_FALSE(split_simple_shell(line, &got)) << line;
  }
}

// The two a.c records differ in directory and relative names but share the absolute source and
// output, which form the key. Record 4 therefore replaces record 1, and b.c, at 2, comes out
// first. The "B" record is neither listed nor counted.
TEST(CompDb, LastEntryPerSourceAndOutputWins) {
  std::vector<record_fields> records = {
      {"B", "0"},
      {"C", "/p", "a.c", "a.o", "/p/a.c", "/p/a.o", "cc", "-O0", "-c", "a.c"},
      {"C", "/p", "b.c", "b.o", "/p/b.c", "/p/b.o", "cc", "-c", "b.c"},
      {"S", "weird"},
      // The same compile seen again from a sub-make in another directory: replaces the first.
      {"C", "/p/sub", "../a.c", "../a.o", "/p/a.c", "/p/a.o", "cc", "-O2", "-c", "../a.c"},
      {"S", "weird2"},
  };
  unsigned int skipped = 0;
  std::string json = compile_commands_json(records, &skipped);
  EXPECT_EQ(skipped, 2u);
  EXPECT_EQ(json,
            "[\n"
            "  {\n"
            "    \"directory\": \"/p\",\n"
            "    \"arguments\": [\"cc\", \"-c\", \"b.c\"],\n"
            "    \"file\": \"b.c\",\n"
            "    \"output\": \"b.o\"\n"
            "  },\n"
            "  {\n"
            "    \"directory\": \"/p/sub\",\n"
            "    \"arguments\": [\"cc\", \"-O2\", \"-c\", \"../a.c\"],\n"
            "    \"file\": \"../a.c\",\n"
            "    \"output\": \"../a.o\"\n"
            "  }\n"
            "]\n");
  // `skipped` still holds 2 from the call above, which is harmless because the function sets it to
  // 0 before counting.
  EXPECT_EQ(compile_commands_json({}, &skipped), "[]\n");
}

}  // namespace
