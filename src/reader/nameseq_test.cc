// Tests of the name-list parser and the backslash-quoting helpers.
#include "reader/nameseq.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/misc.h"
#include "core/strcache.h"
#include "files/file.h"
#include "search/dir.h"
#include "variables/var_test_util.h"

namespace {

struct unquote_case {
  const char *in;
  int stop1, stop2, blank, ignorevars;
  long pos;          // expected offset of the result in the edited text, -1 for none
  const char *text;  // the text afterwards
};

TEST(FindCharUnquote, BackslashRuleAndStops) {
  const unquote_case cases[] = {
      {"a:b", ':', 0, 0, 0, 1, "a:b"},
      {"a\\:b", ':', 0, 0, 0, -1, "a:b"},           // one: literal colon
      {"a\\\\:b", ':', 0, 0, 0, 2, "a\\:b"},        // two: a backslash, then a real colon
      {"a\\\\\\:b", ':', 0, 0, 0, -1, "a\\:b"},     // three: backslash and literal colon
      {"a\\\\\\\\:b", ':', 0, 0, 0, 3, "a\\\\:b"},  // four: two backslashes, real colon
      {"x\\:y:z", ':', 0, 0, 0, 3, "x:y:z"},        // escaped one skipped, next found
      {"a\\;b#c", ';', '#', 0, 0, 3, "a;b#c"},
      {"ab c", 0, 0, 1, 0, 2, "ab c"},
      {"a\\ b\tc", 0, 0, 1, 0, 3, "a b\tc"},
      {"\\:", ':', 0, 0, 0, -1, ":"},
      {"plain", ':', 0, 0, 0, -1, "plain"},
      {"", ':', 0, 0, 0, -1, ""},
      // References are skipped only when asked.
      {"$(a;b);c", ';', 0, 0, 1, 6, "$(a;b);c"},
      {"$(a;b);c", ';', 0, 0, 0, 3, "$(a;b);c"},
      {"${a(;}b;", ';', 0, 0, 1, 7, "${a(;}b;"},
      {"$(a$(b;)c);d", ';', 0, 0, 1, 10, "$(a$(b;)c);d"},
      {"$;x;", ';', 0, 0, 1, 3, "$;x;"},  // $ and the next character are skipped
      {"a;$", ';', 0, 0, 1, 1, "a;$"},
      {"ab$", ';', 0, 0, 1, -1, "ab$"},  // a $ at the end ends the search
      {"$(unclosed;", ';', 0, 0, 1, -1, "$(unclosed;"},
      // Removal happens before the character found, and the rest is kept.
      {"a\\:b\\:c:d\\:e", ':', 0, 0, 0, 5, "a:b:c:d\\:e"},
  };
  for (const auto &c : cases) {
    std::string buf = c.in;
    char *r = find_char_unquote(buf.data(), c.stop1, c.stop2, c.blank, c.ignorevars);
    long pos = r ? r - buf.data() : -1;
    EXPECT_EQ(pos, c.pos) << "input: " << c.in;
    EXPECT_STREQ(buf.c_str(), c.text) << "input: " << c.in;
  }
}

TEST(FindCharUnquote, LongRunsOfEscapesStayLinear) {
  // 200000 escaped blanks: removal must not move the tail once per backslash.
  std::string buf;
  for (int i = 0; i < 200000; ++i) buf += "\\ ";
  buf += "x y";
  char *r = find_char_unquote(buf.data(), 0, 0, 1, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r - buf.data(), 200001);
  EXPECT_EQ(strlen(buf.c_str()), 200003u);
}

TEST(FindPercent, Writable) {
  char a[] = "foo%bar";
  EXPECT_EQ(find_percent(a), a + 3);
  char b[] = "a\\%b%c";
  char *r = find_percent(b);
  EXPECT_STREQ(b, "a%b%c");
  EXPECT_EQ(r, b + 3);
  char c[] = "none";
  EXPECT_EQ(find_percent(c), nullptr);
}

class FindPercentCached : public ::testing::Test {
 protected:
  void SetUp() override { strcache_init(); }
};

TEST_F(FindPercentCached, LeavesPlainStringsAlone) {
  const char *s = strcache_add("%.o");
  const char *orig = s;
  EXPECT_EQ(find_percent_cached(&s), s);
  EXPECT_EQ(s, orig);
  s = strcache_add("lib%.a");
  EXPECT_EQ(find_percent_cached(&s), s + 3);
  s = strcache_add("none");
  EXPECT_EQ(find_percent_cached(&s), nullptr);
  EXPECT_EQ(s, strcache_add("none"));
}

TEST_F(FindPercentCached, UnquotesIntoANewInternedString) {
  const char *orig = strcache_add("a\\%b%c");
  const char *s = orig;
  const char *r = find_percent_cached(&s);
  EXPECT_STREQ(orig, "a\\%b%c");  // the interned original is untouched
  EXPECT_STREQ(s, "a%b%c");
  EXPECT_EQ(s, strcache_add("a%b%c"));
  EXPECT_EQ(r, s + 3);

  s = strcache_add("x\\%y");  // only an escaped one: no result, but unquoted
  EXPECT_EQ(find_percent_cached(&s), nullptr);
  EXPECT_STREQ(s, "x%y");

  s = strcache_add("x\\\\%y");  // two backslashes: one stays, % is real
  r = find_percent_cached(&s);
  EXPECT_STREQ(s, "x\\%y");
  EXPECT_EQ(r, s + 2);
}

// Name-list tests run in a scratch directory of their own.  The directories live
// until the suite ends: the directory cache keys directories by inode, and a
// removed directory's inode may come back for the next one.
class ParseFileSeq : public VariablesTest {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zuq-nameseq-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  static void TearDownTestSuite() {
    std::string cmd = "rm -rf " + root_;
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  void SetUp() override {
    VariablesTest::SetUp();
    strcache_init();
    static bool dirs_ready = false;
    if (!dirs_ready) hash_init_directories();
    dirs_ready = true;
    static int serial = 0;
    dir_ = root_ + "/" + std::to_string(++serial);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(chdir(old_cwd_.c_str()), 0);
    VariablesTest::TearDown();
  }

  // The names parsed from `text`, and where parsing stopped.
  std::vector<std::string> parse(const char *text, int stopchar = 0, int flags = 0,
                                 const char *prefix = nullptr, std::string *rest = nullptr) {
    std::string buf = text;
    char *p = buf.data();
    struct nameseq *ns = static_cast<struct nameseq *>(
        parse_file_seq(&p, sizeof(struct nameseq), stopchar, prefix, flags));
    if (rest) *rest = p;
    std::vector<std::string> out;
    while (ns) {
      struct nameseq *next = ns->next;
      out.push_back(ns->name);
      if (flags & NAMES_NO_INTERN) {
        free(const_cast<char *>(ns->name));
      } else {
        EXPECT_TRUE(strcache_iscached(ns->name)) << ns->name;
      }
      free(ns);
      ns = next;
    }
    return out;
  }

  static void touch(const char *name) {
    FILE *f = fopen(name, "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }

  static std::string root_;
  std::string dir_, old_cwd_;
};
std::string ParseFileSeq::root_;

using names = std::vector<std::string>;

TEST_F(ParseFileSeq, WordsAndDotSlash) {
  EXPECT_EQ(parse("  a  b\tc "), (names{"a", "b", "c"}));
  EXPECT_EQ(parse("./foo .//foo ././foo ./ .// ./a/./b"),
            (names{"foo", "foo", "foo", "./", "./", "a/./b"}));
  EXPECT_EQ(parse("./foo ./", 0, NAMES_KEEP_DOT_SLASH), (names{"./foo", "./"}));
  EXPECT_EQ(parse("a\\ b c\\\\ d"), (names{"a b", "c\\", "d"}));
  EXPECT_EQ(parse(""), names{});
}

TEST_F(ParseFileSeq, StopCharacter) {
  std::string rest;
  EXPECT_EQ(parse("a b | c d", '|', 0, nullptr, &rest), (names{"a", "b"}));
  EXPECT_EQ(rest, "| c d");
  EXPECT_EQ(parse("x\\|y|z", '|', 0, nullptr, &rest), (names{"x|y"}));
  EXPECT_EQ(rest, "|z");
  EXPECT_EQ(parse("%.o: %.c", ':', NAMES_NO_GLOB, nullptr, &rest), (names{"%.o"}));
  EXPECT_EQ(rest, ": %.c");
  EXPECT_EQ(parse("a b", '|', 0, nullptr, &rest), (names{"a", "b"}));
  EXPECT_EQ(rest, "");
}

TEST_F(ParseFileSeq, PrefixAndOwnership) {
  EXPECT_EQ(parse("a b", 0, NAMES_NO_GLOB, "dir/"), (names{"dir/a", "dir/b"}));
  EXPECT_EQ(parse("a b", 0, NAMES_NO_INTERN, "p"), (names{"pa", "pb"}));
}

TEST_F(ParseFileSeq, ElementsHaveTheRequestedSize) {
  char text[] = "x y";
  char *p = text;
  struct dep *d = static_cast<struct dep *>(parse_file_seq(&p, sizeof(struct dep), 0, nullptr, 0));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->file, nullptr);  // zero-filled beyond the name
  EXPECT_EQ(d->stem, nullptr);
  EXPECT_EQ(d->ignore_mtime, 0u);
  ASSERT_NE(d->next, nullptr);
  EXPECT_STREQ(d->next->name, "y");
  free_dep_chain(d);
}

TEST_F(ParseFileSeq, ArchiveGroups) {
  EXPECT_EQ(parse("lib.a(x.o y.o z.o)"), (names{"lib.a(x.o)", "lib.a(y.o)", "lib.a(z.o)"}));
  EXPECT_EQ(parse("lib.a( x.o )"), (names{"lib.a(x.o)"}));
  EXPECT_EQ(parse("a lib(m) b"), (names{"a", "lib(m)", "b"}));
  // No word ends with ')': no group, the name is taken as written.
  EXPECT_EQ(parse("lib(x.o y.o"), (names{"lib(x.o", "y.o"}));
  EXPECT_EQ(parse("lib.a(x.o y.o)", 0, NAMES_NO_ARCHIVE), (names{"lib.a(x.o", "y.o)"}));
  EXPECT_EQ(parse("l(a b) c", 0, NAMES_NO_GLOB), (names{"l(a)", "l(b)", "c"}));
}

TEST_F(ParseFileSeq, Wildcards) {
  // Absolute names: the directory cache may already know "." from another test.
  touch("one.c");
  touch("two.c");
  touch("x.h");
  std::string d = dir_ + "/";
  names got = parse((d + "*.c").c_str());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (names{d + "one.c", d + "two.c"}));
  EXPECT_EQ(parse((d + "*.nomatch").c_str()), (names{d + "*.nomatch"}));
  EXPECT_EQ(parse((d + "*.nomatch " + d + "x.h").c_str(), 0, NAMES_EXISTING_ONLY),
            (names{d + "x.h"}));
  EXPECT_EQ(parse((d + "missing.h").c_str(), 0, NAMES_EXISTING_ONLY), names{});
  EXPECT_EQ(parse((d + "*.h").c_str(), 0, NAMES_NO_GLOB), (names{d + "*.h"}));
  EXPECT_EQ(parse((d + "*.h").c_str(), 0, NAMES_NO_INTERN | NAMES_EXISTING_ONLY),
            (names{d + "x.h"}));
  EXPECT_EQ(parse((d + "[ox]*.[ch]").c_str(), 0, NAMES_EXISTING_ONLY).size(), 2u);
}

// A pattern ending in `*` and plain text has the listings it matches against filtered by
// that text first; the twin patterns, whose bracket keeps them unfiltered, match the same.
TEST_F(ParseFileSeq, WildcardsEndingInText) {
  for (const char *f : {"a.c", "b.c", "x.cc", "c", "ac", ".c", ".h.c", "\xc3\xa9.c", "\xff.c"})
    touch(f);
  ASSERT_EQ(mkdir("s", 0700), 0);
  ASSERT_EQ(mkdir("t.c", 0700), 0);  // a directory whose name ends in the text
  for (const char *f : {"s/y.c", "s/z.h", "t.c/w.c", "t.c/v.cc"}) touch(f);
  std::string d = dir_ + "/";
  auto sorted = [this](const std::string &pattern) {
    names got = parse(pattern.c_str(), 0, NAMES_EXISTING_ONLY);
    std::sort(got.begin(), got.end());
    return got;
  };
  EXPECT_EQ(sorted(d + "*/*.c"), (names{d + "s/y.c", d + "t.c/w.c"}));
  EXPECT_EQ(sorted(d + "*.cc"), (names{d + "x.cc"}));
  EXPECT_EQ(sorted(d + "*/*.c"), sorted(d + "*/*.[c]"));
  EXPECT_EQ(sorted(d + "*.c"), sorted(d + "*.[c]"));
  EXPECT_EQ(sorted(d + "*c"), sorted(d + "*[c]"));
  EXPECT_EQ(sorted(d + "*.c/*c"), sorted(d + "*.c/*[c]"));
  EXPECT_EQ(sorted(d + "*.cc"), sorted(d + "*.c[c]"));
  EXPECT_EQ(sorted(d + "*.none"), names{});
  EXPECT_EQ(sorted("/*.none"), names{});  // the root: no parts before the last one
  names mid = sorted(d + "*.c");
  EXPECT_EQ(std::count(mid.begin(), mid.end(), d + "t.c"), 1);
  EXPECT_EQ(std::count(mid.begin(), mid.end(), d + "a.c"), 1);
  EXPECT_EQ(std::count(mid.begin(), mid.end(), d + "ac"), 0);
}

TEST_F(ParseFileSeq, TildeExpansion) {
  def("HOME", "/home/someone");
  EXPECT_EQ(parse("~/x ~"), (names{"/home/someone/x", "/home/someone"}));
  EXPECT_EQ(parse("~/x", 0, NAMES_NO_GLOB), (names{"~/x"}));
  EXPECT_EQ(parse("~nosuchuserzz/x"), (names{"~nosuchuserzz/x"}));
}

}  // namespace
