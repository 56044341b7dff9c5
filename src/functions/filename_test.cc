// Tests of the file-name functions: taking names apart, prefixes and suffixes,
// abspath without the file system, realpath and wildcard on a scratch directory.
#include "functions/filename.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "functions/function.h"
#include "functions/function_test_util.h"

namespace {

using functest::Case;
using functest::expand;
using functest::expect_all;

// Saves the global starting_directory before each test and puts it back afterwards, since a test
// may point it at a made-up path or null.
class FileNameFunctions : public testing::Test {
 protected:
  void SetUp() override {
    functest::init_tables();
    saved_start = starting_directory;
  }
  void TearDown() override { starting_directory = saved_start; }
  char *saved_start = nullptr;
};

TEST_F(FileNameFunctions, TakingNamesApart) {
  // The backward scan stops at the first separator it meets, so src-1.0/bar hits '/' before the
  // dot and has no suffix. A dropped word leaves no blank, but an empty result keeps its own:
  // notdir of a/ writes nothing plus a blank, giving " b".
  const Case cases[] = {
      {"$(dir src/foo.c hacks)", "src/ ./"},
      {"$(dir /a/b/ /x)", "/a/b/ /"},
      {"$(notdir src/foo.c hacks)", "foo.c hacks"},
      {"$(notdir a/ b)", " b"},
      {"$(suffix src/foo.c src-1.0/bar hacks)", ".c"},
      {"$(suffix a.tar.gz .x a.)", ".gz .x ."},
      {"$(basename src/foo.c src-1.0/bar hacks)", "src/foo src-1.0/bar hacks"},
      {"$(basename a.tar.gz .x)", "a.tar "},
      {"$(addsuffix .c,foo bar)", "foo.c bar.c"},
      {"$(addprefix src/,foo  bar)", "src/foo src/bar"},
      {"$(addprefix a b,c)", "a bc"},  // the prefix is not stripped
      {"$(addsuffix .c,)", ""},
      {"$(dir )", ""},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(FileNameFunctions, Abspath) {
  starting_directory = const_cast<char *>("/home/u");
  // From /home/u, the first two ".." back up to /home/ and then /, and the third finds dest at
  // apath + 1 and stays at the root.
  const Case cases[] = {
      {"$(abspath a/./b/../c)", "/home/u/a/c"}, {"$(abspath /..)", "/"},
      {"$(abspath //x//y/)", "/x/y"},           {"$(abspath ../../..)", "/"},
      {"$(abspath . ./)", "/home/u /home/u"},   {"$(abspath /a/b/../../c)", "/c"},
  };
  expect_all(cases, sizeof cases / sizeof cases[0]);

  char buf[1024];
  EXPECT_EQ(abspath("", buf), nullptr);
  std::string longname = "/" + std::string(1100, 'x');
  EXPECT_EQ(abspath(longname.c_str(), buf), nullptr);
  // The slash and 1022 characters make 1023 bytes, leaving exactly one of the 1024 for the NUL;
  // one more character reaches apath_limit and is refused.
  std::string fits = "/" + std::string(1022, 'x');
  ASSERT_NE(abspath(fits.c_str(), buf), nullptr);
  EXPECT_EQ(std::string(buf), fits);
  std::string too_long = "/" + std::string(1023, 'x');
  EXPECT_EQ(abspath(too_long.c_str(), buf), nullptr);
  EXPECT_EQ(expand(("$(abspath " + longname + " /ok)").c_str()), "/ok");

  // A relative name cannot be resolved without a starting directory, so its word is dropped while
  // the absolute one still passes.
  starting_directory = nullptr;
  EXPECT_EQ(expand("$(abspath rel /abs)"), "/abs");
}

// A scratch directory made current for the test.
class FileSystemFunctions : public FileNameFunctions {
 protected:
  void SetUp() override {
    FileNameFunctions::SetUp();
    ASSERT_TRUE(scratch.enter("/tmp/functest.XXXXXX"));
    // Created by relative name, so the scratch directory must already be current.
    for (const char *f : {"a.c", "b.c", "c.h"}) {
      FILE *fp = fopen(f, "w");
      ASSERT_NE(fp, nullptr);
      fclose(fp);
    }
    ASSERT_EQ(mkdir("sub", 0755), 0);
    ASSERT_EQ(symlink("a.c", "link.c"), 0);
  }
  void TearDown() override {
    ASSERT_TRUE(scratch.leave());
    FileNameFunctions::TearDown();
  }
  testsupport::scratch_dir scratch;
};

TEST_F(FileSystemFunctions, Realpath) {
  char real[PATH_MAX];
  // The scratch path may itself run through a symbolic link, so expected names are built from its
  // resolved form.
  ASSERT_NE(realpath(scratch.path.c_str(), real), nullptr);
  std::string base = real;
  EXPECT_EQ(expand("$(realpath link.c sub/../b.c nosuch)"), base + "/a.c " + base + "/b.c");
  EXPECT_EQ(expand("$(realpath nosuch)"), "");
  std::string longname(1100, 'x');
  EXPECT_EQ(expand(("$(realpath " + longname + ")").c_str()), "");
}

TEST_F(FileSystemFunctions, Wildcard) {
  // Sorted so that the expected text does not depend on the order in which matches come back.
  EXPECT_EQ(expand("$(sort $(wildcard *.c))"), "a.c b.c link.c");
  EXPECT_EQ(expand("$(wildcard nosuch.c)"), "");
  EXPECT_EQ(expand("$(wildcard *.nomatch)"), "");
  EXPECT_EQ(expand("$(wildcard c.h)"), "c.h");
  EXPECT_EQ(expand("$(wildcard ./c.h)"), "./c.h");
  // Plain names keep the order they were given in, and the missing one vanishes without an extra
  // blank.
  EXPECT_EQ(expand("$(wildcard c.h nosuch a.c)"), "c.h a.c");
  EXPECT_EQ(expand("$(wildcard )"), "");
}

}  // namespace
