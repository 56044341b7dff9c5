// Tests of the diagnostics prefixes, directory lines, exit-time stdout check,
// allocation wrappers and text helpers.
#include "core/misc.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/test_support.h"
#include "driver/switches.h"
#include "files/file.h"

namespace {

using namespace testsupport;

// Resets the globals the diagnostics read; directory printing is off.
class MiscTest : public testing::Test {
 protected:
  // The message routines read these variables directly, so a value left over from another test
  // would change the expected prefixes or add directory lines.
  void SetUp() override {
    program = "make";
    makelevel = 0;
    starting_directory = nullptr;
    print_directory_flag = 0;
    print_data_base_flag = 0;
  }
  void TearDown() override {
    // Leave `entered` at its initial state, without writing to the real stdout.
    print_directory_flag = 1;
    // Whether an entering line has been printed outlives a test. With -w on, this call ends a
    // pending one, and the capture swallows the line it may print. It has to run before
    // starting_directory is cleared.
    CaptureStdout();
    log_working_directory(0);
    GetCapturedStdout();
    print_directory_flag = 0;
    makelevel = 0;
    starting_directory = nullptr;
  }
};

TEST_F(MiscTest, MessagePrefixes) {
  struct Case {
    unsigned int level;
    int prefix;
    const char *expected;
  } cases[] = {
      {0, 1, "make: hello 42\n"},
      {3, 1, "make[3]: hello 42\n"},
      {3, 0, "hello 42\n"},
  };
  // The recursion depth shows only when the prefix is asked for and makelevel is nonzero: level 3
  // gives "make[3]: ", while level 0 gives plain "make: ".
  for (const Case &c : cases) {
    makelevel = c.level;
    CaptureStdout();
    message(c.prefix, "hello %d", 42);
    EXPECT_EQ(GetCapturedStdout(), c.expected) << "level " << c.level << " prefix " << c.prefix;
  }
  // A null format is accepted and writes nothing, not even the prefix.
  CaptureStdout();
  message(1, nullptr);
  EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(MiscTest, ErrorPrefixes) {
  floc pos = {"Makefile", 12};
  // A position whose filenm is null counts as none: its line number 7 must not appear, and the
  // program prefix is used instead.
  floc nameless = {nullptr, 7};
  struct Case {
    unsigned int level;
    const floc *flocp;
    const char *expected;
  } cases[] = {
      {0, &pos, "Makefile:12: oops x\n"}, {3, &pos, "Makefile:12: oops x\n"},
      {0, &nameless, "make: oops x\n"},   {3, &nameless, "make[3]: oops x\n"},
      {0, NILF, "make: oops x\n"},        {2, NILF, "make[2]: oops x\n"},
  };
  // A real position replaces the program prefix entirely, so level 3 leaves "Makefile:12: "
  // unchanged.
  for (const Case &c : cases) {
    makelevel = c.level;
    CaptureStderr();
    error(c.flocp, "oops %s", "x");
    EXPECT_EQ(GetCapturedStderr(), c.expected) << "level " << c.level;
  }
}

TEST_F(MiscTest, PerrorWithName) {
  CaptureStderr();
  // errno is set right before the call because any library call in between, such as those of the
  // capture, could change it. The two strings are joined without a separator, hence the trailing
  // space in "cannot open " below.
  errno = EACCES;
  perror_with_name("getcwd", "");
  errno = ENOENT;
  perror_with_name("cannot open ", "x.mk");
  EXPECT_EQ(GetCapturedStderr(),
            "make: getcwd: Permission denied\nmake: cannot open x.mk: No such file or directory\n");
}

using MiscDeathTest = MiscTest;

// Each EXPECT_EXIT statement runs in a child process, so the exit through die(2) ends that child
// and the test goes on. The patterns are anchored at both ends, so extra text on stderr fails them
// too.
TEST_F(MiscDeathTest, FatalEndsWithStatus2) {
  floc pos = {"Makefile", 12};
  EXPECT_EXIT(fatal(&pos, "recipe commences before first target"), testing::ExitedWithCode(2),
              "^Makefile:12: \\*\\*\\* recipe commences before first target\\.  Stop\\.\n$");
  EXPECT_EXIT(fatal(NILF, "No targets"), testing::ExitedWithCode(2),
              "^make: \\*\\*\\* No targets\\.  Stop\\.\n$");
  makelevel = 1;
  EXPECT_EXIT(fatal(NILF, "No targets"), testing::ExitedWithCode(2),
              "^make\\[1\\]: \\*\\*\\* No targets\\.  Stop\\.\n$");
  makelevel = 0;
  // The comma expression sets errno in the child, right before it is read. The outer parentheses
  // keep the preprocessor from taking the comma as a separator of macro arguments.
  EXPECT_EXIT((errno = ENOENT, pfatal_with_name("sub")), testing::ExitedWithCode(2),
              "^make: \\*\\*\\* sub: No such file or directory\\.  Stop\\.\n$");
}

// Directory lines: printed lazily before the first message, at most once,
// and the leaving line only after an entering one.
TEST_F(MiscTest, WorkingDirectoryLines) {
  // Static because starting_directory still points here when the test body has returned and
  // TearDown prints the pending leaving line. It is a writable array because starting_directory is
  // a plain char pointer.
  static char src[] = "/src";
  struct Case {
    unsigned int level;
    char *dir;
    int data_base;
    const char *expected;
  } cases[] = {
      {0, src, 0,
       "make: Entering directory `/src'\necho 1\necho 2\nmake: Leaving directory `/src'\n"},
      {2, src, 0,
       "make[2]: Entering directory `/src'\necho 1\necho 2\nmake[2]: Leaving directory `/src'\n"},
      {0, src, 1,
       "# make: Entering directory `/src'\necho 1\necho 2\n# make: Leaving directory `/src'\n"},
      {0, nullptr, 0,
       "make: Entering an unknown directory\necho 1\necho 2\nmake: Leaving an unknown directory\n"},
      {1, nullptr, 0,
       "make[1]: Entering an unknown directory\necho 1\necho 2\n"
       "make[1]: Leaving an unknown directory\n"},
  };
  for (const Case &c : cases) {
    makelevel = c.level;
    starting_directory = c.dir;
    print_data_base_flag = c.data_base;
    print_directory_flag = 1;
    CaptureStdout();
    // The first message brings out the entering line, the second finds it already printed. Of the
    // two leaving calls below, the second must print nothing, and the state is then fresh for the
    // next case.
    message(0, "echo 1");
    message(0, "echo 2");
    log_working_directory(0);
    log_working_directory(0);
    EXPECT_EQ(GetCapturedStdout(), c.expected) << "level " << c.level;
  }
  print_data_base_flag = 0;
  makelevel = 0;

  // A leaving line without an entering one is never printed, and -w off prints neither.
  CaptureStdout();
  // The last case ended with a leaving line, so nothing is pending here and this call must stay
  // silent even with -w still on.
  log_working_directory(0);
  print_directory_flag = 0;
  message(0, "quiet");
  EXPECT_EQ(GetCapturedStdout(), "quiet\n");

  // Errors announce the directory too (on stdout).
  print_directory_flag = 1;
  starting_directory = src;
  CaptureStdout();
  CaptureStderr();
  // This leaves an entering line without its leaving one; TearDown closes the pair.
  error(NILF, "bad");
  EXPECT_EQ(GetCapturedStderr(), "make: bad\n");
  EXPECT_EQ(GetCapturedStdout(), "make: Entering directory `/src'\n");
}

// Points stdout at `path`.
static void stdout_to(const char *path) {
  int fd = open(path, O_WRONLY);
  // dup2 redirects the descriptor beneath the stdio stream, so text written through stdout follows
  // it. Status 99 differs from the statuses the tests expect, so a failed redirection cannot pass
  // for a result.
  if (fd < 0 || dup2(fd, 1) < 0) _exit(99);
  close(fd);
}

// Points stdout at /dev/full; unbuffered makes the write fail at once.
static void stdout_to_dev_full(bool unbuffered) {
  stdout_to("/dev/full");
  // With buffering, fputs succeeds and the failure appears at the close, where errno still gives
  // the reason. Without it, fputs itself fails and close_stdout finds just the stream's error
  // mark, so the message has no reason.
  if (unbuffered) setvbuf(stdout, nullptr, _IONBF, 0);
}

TEST_F(MiscDeathTest, CloseStdoutReportsWriteErrors) {
  // The close itself fails when the buffered text cannot be written.
  EXPECT_EXIT(
      {
        stdout_to_dev_full(false);
        fputs("text", stdout);
        close_stdout();
        _exit(0);
      },
      testing::ExitedWithCode(1), "^make: write error: No space left on device\n$");
  // An earlier failed write leaves stdout in an error state.
  EXPECT_EXIT(
      {
        stdout_to_dev_full(true);
        fputs("text", stdout);
        close_stdout();
        _exit(0);
      },
      testing::ExitedWithCode(1), "^make: write error\n$");
  // After the leaving line, reporting must not try to announce the directory again.
  EXPECT_EXIT(
      {
        static char src[] = "/src";
        starting_directory = src;
        print_directory_flag = 1;
        stdout_to("/dev/null");
        log_working_directory(1);
        log_working_directory(0);
        stdout_to_dev_full(false);
        fputs("text", stdout);
        close_stdout();
        _exit(0);
      },
      testing::ExitedWithCode(1), "^make: write error: No space left on device\n$");
  // The good case: close_stdout returns and the child reaches _exit(0). In the cases above the
  // same _exit(0) would reveal a missed error, since they expect status 1. The empty pattern
  // matches any stderr text.
  EXPECT_EXIT(
      {
        stdout_to("/dev/null");
        fputs("fine", stdout);
        close_stdout();
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(MiscDeathTest, FailedOperatorNewIsFatal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator reports the failure itself";
#endif
  // The volatile size keeps the compiler from working out the request beforehand, and SIZE_MAX / 4
  // is below the limit for array lengths, so the request reaches operator new. Were it to succeed,
  // the child would exit with p[0], that is 1, and not the expected 2.
  EXPECT_EXIT(
      {
        handle_allocation_failures();
        volatile size_t huge = SIZE_MAX / 4;
        char *p = new char[huge];
        p[0] = 1;
        _exit(p[0]);
      },
      testing::ExitedWithCode(2), "^make: \\*\\*\\* virtual memory exhausted.  Stop.\n$");
}

TEST(MiscMemory, Wrappers) {
  char *p = xstrndup("abc", 5);
  // memcmp checks 6 bytes, the 5 asked for plus the final NUL; a string comparison would stop at
  // the first NUL and miss the filling.
  EXPECT_EQ(memcmp(p, "abc\0\0\0", 6), 0);
  free(p);
  p = xstrndup("abcdef", 3);
  EXPECT_STREQ(p, "abc");
  free(p);
  p = xstrdup("");
  EXPECT_STREQ(p, "");
  free(p);

  // Plain malloc or calloc may return null for size 0, which must not be taken for exhaustion or
  // handed to the caller.
  void *z = xcalloc(0);
  EXPECT_NE(z, nullptr);
  free(z);
  char *c = static_cast<char *>(xcalloc(16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0);
  // realloc to size 0 may free the block and return null; the wrapper still has to return a block,
  // which replaces c and is freed in its place.
  c = static_cast<char *>(xrealloc(c, 0));
  EXPECT_NE(c, nullptr);
  free(c);
  c = static_cast<char *>(xrealloc(nullptr, 8));
  EXPECT_NE(c, nullptr);
  free(c);
}

TEST(MiscText, TokenScanners) {
  const char *s = " \t x";
  EXPECT_EQ(next_token(s), s + 3);
  const char *nl = "\n x";
  EXPECT_EQ(next_token(nl), nl);  // newlines are not whitespace here
  const char *cr = "\r x";
  EXPECT_EQ(next_token(cr), cr);
  const char *t = "ab\tc";
  EXPECT_EQ(end_of_token(t), t + 2);
  const char *u = "ab\n";
  // The newline belongs to the token, so the scan runs on to the NUL at index 3.
  EXPECT_EQ(end_of_token(u), u + 3);
  const char *v = "";
  EXPECT_EQ(end_of_token(v), v);

  const char *blank = "   ";
  const char *ptr = blank;
  // 99 is a marker: when no token is found, neither the length nor the caller's pointer may
  // change.
  unsigned int len = 99;
  EXPECT_EQ(find_next_token(&ptr, &len), nullptr);
  EXPECT_EQ(ptr, blank);
  EXPECT_EQ(len, 99u);

  const char *words = "  ab cd";
  ptr = words;
  // The token starts at index 2 and has length 2, so the pointer stops at index 4, on the blank
  // after it. The next call skips that blank and finds "cd" at 5, ending on the NUL at 7.
  EXPECT_EQ(find_next_token(&ptr, &len), words + 2);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(ptr, words + 4);
  // The length pointer may be null when the caller does not need the length.
  EXPECT_EQ(find_next_token(&ptr, nullptr), words + 5);
  EXPECT_EQ(ptr, words + 7);
  EXPECT_EQ(find_next_token(&ptr, &len), nullptr);
}

TEST(MiscText, LindexDoesNotStopAtNul) {
  const char buf[] = {'a', '\0', 'b', 'c', 'b'};
  EXPECT_EQ(lindex(buf, buf + 5, 'b'), buf + 2);
  // The limit is exclusive: the first 'b' lies at index 2, just outside [0, 2).
  EXPECT_EQ(lindex(buf, buf + 2, 'b'), nullptr);
  EXPECT_EQ(lindex(buf, buf + 5, 'z'), nullptr);
  EXPECT_EQ(lindex(buf, buf, 'a'), nullptr);
}

// A run of n backslashes before a newline leaves n/2 of them. When n is odd the newline and the
// blanks around it become one space; when n is even the newline stays. Three backslashes thus give
// one and a space, four give two and the newline. The literals below show each backslash doubled.
TEST(MiscText, CollapseContinuations) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"no newline \\ here", "no newline \\ here"},
      {"a \\\n   b", "a b"},
      {"a\\\nb", "a b"},
      {"a\\\\\nb", "a\\\nb"},   // even run: half stays, newline stays
      {"a\\\\\\\nb", "a\\ b"},  // odd run: half stays, newline escaped
      {"a\\\\\\\\\nb", "a\\\\\nb"},
      {"x  \\\n\\\ny", "x y"},  // consecutive continuations leave one space
      {"ab \\\n", "ab "},       // escaped newline at the very end
      {"ab\\\n", "ab "},
      {"a\nb\\\n\tc", "a\nb c"},
      {"a\n\nb", "a\n\nb"},
      {"a \\x\\\n b", "a \\x b"},  // a run not followed by a newline is copied
      {"p\t\\\n\t q \\\n r", "p q r"},
      {"\\\nx", " x"},
      {"\\\\\nx", "\\\nx"},
  };
  for (const Case &c : cases) {
    // The text is edited in place, so each case needs a writable copy of its literal.
    std::string buf = c.in;
    char *line = buf.data();
    EXPECT_EQ(collapse_continuations(line), line);
    EXPECT_STREQ(line, c.out) << "input: " << c.in;
  }
}

TEST(MiscText, Concat) {
  const char *r1 = concat(3, "a", nullptr, "bc");
  // Checked before the next concat call, which overwrites the text r1 points to.
  EXPECT_STREQ(r1, "abc");
  const char *r2 = concat(2, "", "x");
  EXPECT_EQ(r1, r2);  // one shared buffer
  EXPECT_STREQ(r2, "x");
  EXPECT_STREQ(concat(0), "");

  // Growth keeps earlier pieces intact.
  std::string big(500, 'q'), big2(1300, 'r');
  // The result is 500 + 1 + 1300 = 1801 characters long, and is copied into a std::string before
  // it is compared.
  EXPECT_EQ(std::string(concat(3, big.c_str(), "-", big2.c_str())), big + "-" + big2);
  EXPECT_STREQ(concat(1, "short"), "short");
}

TEST(MiscText, PrintSpaces) {
  CaptureStdout();
  print_spaces(0);
  print_spaces(3);
  putchar('|');
  print_spaces(150);
  // putchar leaves its text in the stdio buffer, so it is flushed before the capture is read.
  fflush(stdout);
  EXPECT_EQ(GetCapturedStdout(), "   |" + std::string(150, ' '));
}

TEST(MiscText, AlphaCompareSorts) {
  // The hex escape ends at 't', which is not a hex digit. As a signed char 0xE9 is -23, below the
  // NUL (0) that begins the empty string, so it sorts ahead even of that.
  const char *names[] = {"b", "abc", "ab", "", "B", "\xe9t"};
  qsort(names, 6, sizeof names[0], alpha_compare);
  // First characters compare as signed, so a byte >= 0x80 sorts first.
  const char *expected[] = {"\xe9t", "", "B", "ab", "abc", "b"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(names[i], expected[i]) << i;
}

TEST(MiscDeps, CopyAndFreeChains) {
  // The one name marked for second expansion is a writable array, since such a name is duplicated
  // in the copy and may be changed there.
  char text[] = "$(X).c";
  dep d3 = {};
  d3.name = "c.h";
  d3.ignore_mtime = 1;
  dep d2 = {};
  d2.next = &d3;
  d2.name = text;
  d2.need_2nd_expansion = 1;
  d2.stem = "st";
  dep d1 = {};
  d1.next = &d2;
  d1.name = "a.c";
  d1.changed = 5;

  dep *copy = copy_dep_chain(&d1);
  const dep *orig[] = {&d1, &d2, &d3};
  dep *c = copy;
  for (const dep *o : orig) {
    // ASSERT ends the test if the copy is too short, before the null link would be read. The check
    // after the loop catches a copy that is too long.
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, o);
    EXPECT_STREQ(c->name, o->name);
    EXPECT_EQ(c->name == o->name, !o->need_2nd_expansion);  // only second-expansion text is owned
    EXPECT_EQ(c->stem, o->stem);
    EXPECT_EQ(c->changed, o->changed);
    EXPECT_EQ(c->ignore_mtime, o->ignore_mtime);
    EXPECT_EQ(c->need_2nd_expansion, o->need_2nd_expansion);
    c = c->next;
  }
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(copy_dep_chain(nullptr), nullptr);

  // The middle copy's duplicated name belongs to the test, as free_dep_chain does not free names.
  // It has to go first, while the link holding it is still valid.
  free(const_cast<char *>(copy->next->name));
  free_dep_chain(copy);  // names are left alone

  nameseq *ns = nullptr;
  for (int i = 0; i < 3; ++i) {
    // Name chain records of this kind are released with free, so they come from xmalloc and not
    // from alloc_dep. xmalloc does not zero them, so next and name are set by hand.
    nameseq *n = static_cast<nameseq *>(xmalloc(sizeof(nameseq)));
    n->next = ns;
    n->name = "n";
    ns = n;
  }
  free_ns_chain(ns);
  free_ns_chain(nullptr);
}

// Links handed out by the pool are zeroed, distinct and do not overlap, across
// blocks and after links were freed and taken again.
TEST(MiscDeps, PoolLinksAreZeroedAndDistinct) {
  std::vector<dep *> links;
  for (int i = 0; i < 3000; ++i) links.push_back(alloc_dep());
  // Dirty every field of every other link, then give those back.
  for (size_t i = 0; i < links.size(); i += 2) {
    links[i]->name = "x";
    // The pointer is never followed; it just puts nonzero bytes in the field.
    links[i]->file = reinterpret_cast<file *>(links[i]);
    links[i]->changed = 255;
    links[i]->ignore_mtime = links[i]->dontcare = links[i]->need_2nd_expansion = 1;
    free_dep(links[i]);
  }
  for (size_t i = 0; i < links.size(); i += 2) links[i] = alloc_dep();
  const dep zero = {};
  for (size_t i = 0; i < links.size(); ++i) {
    // The whole record is compared, so fields not named in this test count too. A link handed out
    // twice would fail here, as its first visit left a nonzero mark in next.
    EXPECT_EQ(memcmp(links[i], &zero, sizeof zero), 0) << "link " << i;
    links[i]->next = reinterpret_cast<dep *>(i + 1);  // an owner mark in each
  }
  // Sorting a copy keeps links in the order its marks were given. Once sorted, comparing
  // neighbours is enough to show that no two records overlap.
  std::vector<dep *> sorted(links);
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i)
    EXPECT_GE(reinterpret_cast<char *>(sorted[i]) - reinterpret_cast<char *>(sorted[i - 1]),
              static_cast<ptrdiff_t>(sizeof(dep)));
  // Read back after every mark has been written, so a write to one link that spilled into
  // another's next would show.
  for (size_t i = 0; i < links.size(); ++i)
    EXPECT_EQ(links[i]->next, reinterpret_cast<dep *>(i + 1));
  for (dep *d : links) free_dep(d);
}

}  // namespace
