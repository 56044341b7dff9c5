// Tests of string interning, best-fit buffer choice, buffer-size growth and
// the statistics listing. The cache is process-wide and never emptied, so
// scenarios that depend on its exact layout run in a freshly started copy
// of the test binary.
#include "core/strcache.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/hash.h"
#include "core/test_support.h"

namespace {

using namespace testsupport;

// Mismatches found in a fresh-process scenario, reported on its stderr.
int failures = 0;
#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)
#define CHECK_TEXT(actual, expected)                                                        \
  do {                                                                                      \
    std::string a_ = (actual), e_ = (expected);                                             \
    if (a_ != e_) {                                                                         \
      fprintf(stderr, "%s:%d: got\n[%s]\nexpected\n[%s]\n", __FILE__, __LINE__, a_.c_str(), \
              e_.c_str());                                                                  \
      ++failures;                                                                           \
    }                                                                                       \
  } while (0)

// Runs `scenario` in a newly started process, where the cache is still empty.
#define EXPECT_IN_FRESH_PROCESS(scenario) \
  do {                                    \
    DeathStyle style_;                    \
    EXPECT_EXIT(                          \
        {                                 \
          strcache_init();                \
          scenario();                     \
          fflush(stdout);                 \
          _exit(failures ? 1 : 0);        \
        },                                \
        testing::ExitedWithCode(0), "");  \
  } while (0)

std::string stats(const char *prefix) {
  CaptureStdout();
  strcache_print_stats(prefix);
  return GetCapturedStdout();
}

TEST(Strcache, InternsOnce) {
  strcache_init();
  strcache_init();  // a second call keeps the strings already interned
  const char *abc = strcache_add("abc");
  std::string copy = "abc";
  EXPECT_EQ(strcache_add(copy.c_str()), abc);
  EXPECT_STREQ(abc, "abc");
  EXPECT_NE(abc, copy.c_str());
  EXPECT_EQ(strcache_add_len("abcdef", 3), abc);  // not NUL-terminated at the length
  EXPECT_EQ(strcache_add_len("abc", 3), abc);
  const char *abcd = strcache_add_len("abcdef", 4);
  EXPECT_STREQ(abcd, "abcd");
  EXPECT_NE(abcd, abc);

  EXPECT_TRUE(strcache_iscached(abc));
  EXPECT_TRUE(strcache_iscached(abc + 3));  // its NUL is part of the used area
  EXPECT_FALSE(strcache_iscached(copy.c_str()));

  const char *empty = strcache_add("");
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(strcache_add_len("xyz", 0), empty);
  EXPECT_TRUE(strcache_iscached(empty));

  // One buffer holding one text after another, as the readers pass them.
  char buf[] = "first";
  const char *first = strcache_add(buf);
  strcpy(buf, "other");
  const char *other = strcache_add(buf);
  EXPECT_STREQ(first, "first");
  EXPECT_STREQ(other, "other");
  EXPECT_EQ(strcache_hash_1(other), string_hash_1("other"));

  EXPECT_EQ(strcache_setbufsize(100), strcache_setbufsize(0));  // never shrinks
}

void interning_and_stats() {
  CHECK_TEXT(stats("#"),
             "\n# # of strings in strcache: 0 / lookups = 0 / hits = 0\n"
             "# # of strcache buffers: 1 (* 8176 B/buffer = 8176 B)\n"
             "# strcache used: total = 0 (0) / max = 0 / min = 8176 / avg = 0\n"
             "# strcache free: total = 0 (0) / max = 0 / min = 8176 / avg = 0\n"
             "\n# strcache hash-table stats:\n# Load=0/8192=0%, Rehash=0, Collisions=0/0=0%");

  const char *abc = strcache_add("abc");
  CHECK(strcache_add("abc") == abc);
  const char *empty = strcache_add("");
  CHECK(empty == abc + 4);  // the empty string takes one byte
  CHECK(strcache_iscached(abc));
  CHECK(!strcache_iscached(empty + 1));  // the free tail is not cached
  CHECK_TEXT(stats("#"),
             "\n# # of strings in strcache: 0 / lookups = 3 / hits = 3\n"
             "# # of strcache buffers: 1 (* 8176 B/buffer = 8176 B)\n"
             "# strcache used: total = 0 (5) / max = 0 / min = 8176 / avg = 0\n"
             "# strcache free: total = 0 (8171) / max = 0 / min = 8176 / avg = 0\n"
             "\n# strcache hash-table stats:\n# Load=2/8192=0%, Rehash=0, Collisions=0/3=0%");
}

// The hashes kept for interned strings are those of their texts, for strings
// interned long ago (their records since reused), just now, or added again, and for
// copies that were never interned.
TEST(Strcache, KeptHashesAreTheTextsHashes) {
  strcache_init();
  std::vector<const char *> interned;
  for (int i = 0; i < 5000; ++i)
    interned.push_back(strcache_add(("CMakeFiles/l0.dir/s" + std::to_string(i) + ".c.o").c_str()));
  interned.push_back(strcache_add(interned[17]));  // an interned text added again
  interned.push_back(strcache_add_len("hash-me-not", 7));
  for (const char *s : interned) {
    const std::string copy = s;
    for (const char *text : {s, copy.c_str()}) {
      EXPECT_EQ(strcache_hash_1(text), string_hash_1(s)) << text;
      EXPECT_EQ(strcache_hash_2(text), string_hash_2(s)) << text;
      EXPECT_EQ(strcache_hash_tag(text), string_strong_hash(s)) << text;
    }
  }
}

TEST(Strcache, InterningAndStatsFromEmpty) { EXPECT_IN_FRESH_PROCESS(interning_and_stats); }

// Interns a new string of `len` copies of `c`.
const char *add_run(size_t len, char c) { return strcache_add(std::string(len, c).c_str()); }

void best_fit() {
  const char *s1 = add_run(8145, 'a');  // buffer A: 30 bytes left
  const char *s2 = add_run(8000, 'b');  // no room anywhere: buffer B
  const char *s3 = add_run(74, 'c');    // only B has room: 100 bytes left
  CHECK(s3 == s2 + 8001);
  // The fewest free bytes that still fit wins, even in an older buffer:
  // A for 29 (leaving 0), then B for 30.
  const char *s4 = add_run(29, 'd');
  CHECK(s4 == s1 + 8146);
  const char *s5 = add_run(30, 'e');
  CHECK(s5 == s3 + 75);
  CHECK(!strcache_iscached(s5 + 31));

  // Buffer C ends with 69 free bytes, like B: the tie goes to the newest.
  const char *s6 = add_run(8000, 'f');
  const char *s7 = add_run(105, 'g');
  CHECK(s7 == s6 + 8001);
  const char *s8 = add_run(10, 'h');
  CHECK(s8 == s7 + 106);

  CHECK_TEXT(stats("#"),
             "\n# # of strings in strcache: 5 / lookups = 8 / hits = 3\n"
             "# # of strcache buffers: 3 (* 8176 B/buffer = 24528 B)\n"
             "# strcache used: total = 16283 (8118) / max = 8176 / min = 8107 / avg = 8141\n"
             "# strcache free: total = 69 (58) / max = 69 / min = 0 / avg = 34\n"
             "\n# strcache hash-table stats:\n# Load=8/8192=0%, Rehash=0, Collisions=0/8=0%");
}

// Free rooms far apart, and buffers grown past the usual size by a long string: the
// best fit is still the fewest free bytes that hold the string.
void best_fit_across_rooms() {
  const char *x = strcache_add("x");      // buffer A: 8174 bytes left
  const char *p = add_run(3000, 'p');     // only A has room: 5173 left
  CHECK(p == x + 2);
  const char *big = add_run(10000, 'L');  // buffer B of 20000 bytes: 9999 left
  const char *q = add_run(5000, 'q');     // A holds it with fewer bytes to spare: 172 left
  CHECK(q == p + 3001);
  const char *r = add_run(500, 'r');      // only B has room
  CHECK(r == big + 10001);
  const char *s = add_run(171, 's');      // A again, to its last byte
  CHECK(s == q + 5001);
}

TEST(Strcache, BestFitBuffer) {
  EXPECT_IN_FRESH_PROCESS(best_fit);
  EXPECT_IN_FRESH_PROCESS(best_fit_across_rooms);
}

void long_string_grows_bufsize() {
  const char *small = strcache_add("x");
  const char *big = add_run(10000, 'L');
  CHECK(strcache_setbufsize(0) == 20000);
  CHECK(strlen(big) == 10000);
  CHECK(big != small + 2);  // a new buffer of the new size
  // The new buffer has 9999 bytes left and is the fullest that fits.
  const char *next = add_run(9000, 'M');
  CHECK(next == big + 10001);
  CHECK(strcache_setbufsize(30000) == 30000);
  CHECK(strcache_setbufsize(100) == 30000);
}

void exact_bufsize_string_grows_bufsize() {
  add_run(8176, 'E');
  CHECK(strcache_setbufsize(0) == 16352);
  CHECK_TEXT(stats("+"),
             "\n+ # of strings in strcache: 0 / lookups = 1 / hits = 1\n"
             "+ # of strcache buffers: 1 (* 16352 B/buffer = 16352 B)\n"
             "+ strcache used: total = 0 (8177) / max = 0 / min = 16352 / avg = 0\n"
             "+ strcache free: total = 0 (8175) / max = 0 / min = 16352 / avg = 0\n"
             "\n# strcache hash-table stats:\n# Load=1/8192=0%, Rehash=0, Collisions=0/1=0%");
}

TEST(Strcache, BufferSizeGrowth) {
  EXPECT_IN_FRESH_PROCESS(long_string_grows_bufsize);
  EXPECT_IN_FRESH_PROCESS(exact_bufsize_string_grows_bufsize);
}

// A table of hash.h filled with the same texts in the same order, as the cache's
// own table must count: the -p statistics of both read the same.
void table_counts_as_hash_tables_do() {
  hash_table ref;
  hash_init(
      &ref, 8000, [](const void *k) { return string_hash_1(static_cast<const char *>(k)); },
      [](const void *k) { return string_hash_2(static_cast<const char *>(k)); },
      [](const void *a, const void *b) {
        return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
      });
  hash_use_tags(
      &ref, [](const void *k) { return string_strong_hash(static_cast<const char *>(k)); }, true);
  std::vector<std::string> texts;
  for (int i = 0; i < 30000; ++i) {
    texts.push_back("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".o");
    // Texts met again at once (found by comparison, as generated makefiles repeat
    // names line after line), also the one before, which the table may have been
    // rebuilt since.
    if (i % 4 == 0) {
      texts.push_back(texts.back());
      if (i > 0)
        texts.push_back("src/d" + std::to_string((i - 1) % 7) + "/f" + std::to_string(i - 1) +
                        ".o");
    }
  }
  for (int i = 0; i < 30000; i += 3)
    texts.push_back("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".o");
  texts.push_back(std::string(3 << 20, 'x'));  // a buffer over several chunks
  texts.push_back("after the long one");
  std::vector<const char *> got;
  for (const std::string &t : texts) {
    got.push_back(strcache_add(t.c_str()));
    void **slot = hash_find_slot(&ref, t.c_str());
    if (HASH_VACANT(*slot)) hash_insert_at(&ref, xstrdup(t.c_str()), slot);
  }
  for (size_t i = 0; i < texts.size(); ++i)
    CHECK(got[i] == strcache_add(texts[i].c_str()) && texts[i] == got[i]);
  for (const std::string &t : texts) {
    void **slot = hash_find_slot(&ref, t.c_str());
    (void) slot;
  }
  char *want = nullptr;
  size_t want_len = 0;
  FILE *out = open_memstream(&want, &want_len);
  hash_print_stats(&ref, out);
  fclose(out);
  std::string s = stats("#");
  CHECK_TEXT(s.substr(s.rfind("\n# ") + 3), want);
  free(want);
  hash_free(&ref, 1);
}

TEST(Strcache, TableCountsAsHashTablesDo) {
  EXPECT_IN_FRESH_PROCESS(table_counts_as_hash_tables_do);
}

}  // namespace
