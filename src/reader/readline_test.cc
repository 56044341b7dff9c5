// Tests of the line reader: physical and logical lines, continuation counting,
// CR LF, NUL bytes, a missing final newline, long lines, and text input.
#include "reader/readline.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using lines = std::vector<std::pair<long, std::string>>;

// Every logical line of a file holding `content`, with its physical line count.
lines read_file(const std::string &content, std::string *errors = nullptr) {
  FILE *fp = tmpfile();
  EXPECT_NE(fp, nullptr);
  fwrite(content.data(), 1, content.size(), fp);
  rewind(fp);
  struct ebuffer ebuf;
  ebuffer_init_file(&ebuf, fileno(fp), "t.mk");
  lines out;
  if (errors) testing::internal::CaptureStderr();
  long n;
  while ((n = readline(&ebuf)) >= 0) {
    out.emplace_back(n, ebuf.buffer);
    ebuf.floc.lineno += static_cast<unsigned long>(n);
  }
  if (errors) *errors = testing::internal::GetCapturedStderr();
  ebuffer_free(&ebuf);
  fclose(fp);
  return out;
}

TEST(Readline, PhysicalLinesAndContinuations) {
  EXPECT_EQ(read_file("a\nb\n"), (lines{{1, "a"}, {1, "b"}}));
  EXPECT_EQ(read_file(""), lines{});
  EXPECT_EQ(read_file("\n\n"), (lines{{1, ""}, {1, ""}}));
  // An odd number of backslashes continues, an even one does not.
  EXPECT_EQ(read_file("a \\\n  b\nc\n"), (lines{{2, "a \\\n  b"}, {1, "c"}}));
  EXPECT_EQ(read_file("a\\\\\nb\n"), (lines{{1, "a\\\\"}, {1, "b"}}));
  EXPECT_EQ(read_file("a\\\\\\\nb\n"), (lines{{2, "a\\\\\\\nb"}}));
  EXPECT_EQ(read_file("x\\\n\\\n\\\ny\n"), (lines{{4, "x\\\n\\\n\\\ny"}}));
}

TEST(Readline, EndOfInput) {
  EXPECT_EQ(read_file("a\nlast"), (lines{{1, "a"}, {1, "last"}}));
  // A continuation at the very end keeps its backslash-newline.
  EXPECT_EQ(read_file("a \\\n"), (lines{{1, "a \\\n"}}));
  EXPECT_EQ(read_file("a \\\nb"), (lines{{1, "a \\\nb"}}));
}

TEST(Readline, CarriageReturns) {
  EXPECT_EQ(read_file("a\r\nb \\\r\n c\r\n"), (lines{{1, "a"}, {2, "b \\\n c"}}));
  // Only a CR directly before the newline is dropped.
  EXPECT_EQ(read_file("a\rb\r\r\n"), (lines{{1, "a\rb\r"}}));
  EXPECT_EQ(read_file("x\\\r\n"), (lines{{1, "x\\\n"}}));
}

TEST(Readline, NulBytesEndTheirPhysicalLine) {
  std::string errors;
  std::string text("ab\0cd\nnext\n\0\nz\n", 15);
  EXPECT_EQ(read_file(text, &errors), (lines{{1, "ab"}, {1, "next"}, {1, ""}, {1, "z"}}));
  EXPECT_EQ(errors,
            "t.mk:1: warning: NUL character seen; rest of line ignored\n"
            "t.mk:3: warning: NUL character seen; rest of line ignored\n");
  // In a continued line the warning names the physical line.
  std::string cont("a \\\nb\0c\nd\n", 10);
  EXPECT_EQ(read_file(cont, &errors), (lines{{2, "a \\\nb"}, {1, "d"}}));
  EXPECT_EQ(errors, "t.mk:2: warning: NUL character seen; rest of line ignored\n");
}

TEST(Readline, LinesLongerThanTheReadBlock) {
  std::string big(3 * EBUFFER_READ_BLOCK + 17, 'x');
  lines got = read_file("short\n" + big + "\n" + big + "\\\n" + big + "\nend");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<long, std::string>{1, "short"}));
  EXPECT_EQ(got[1].second, big);
  EXPECT_EQ(got[2].first, 2);
  EXPECT_EQ(got[2].second, big + "\\\n" + big);
  EXPECT_EQ(got[3], (std::pair<long, std::string>{1, "end"}));
}

// Lines of every length, some continued, over many reads of the block (the reads grow
// from a part of the block to the whole of it): each physical line lies whole in a read,
// or runs from one into the next.
TEST(Readline, LinesAcrossReads) {
  std::string text;
  lines want;
  std::string logical;
  long physical = 0;
  for (int i = 0; i < 9001; ++i) {  // the last one is not continued
    std::string line(static_cast<size_t>(i * 7 % 131), static_cast<char>('a' + i % 26));
    bool continued = i % 5 == 4;
    if (continued) line += " \\";
    text += line + "\n";
    logical += line;
    ++physical;
    if (continued) {
      logical += "\n";
    } else {
      want.emplace_back(physical, logical);
      logical.clear();
      physical = 0;
    }
  }
  ASSERT_GT(text.size(), 8u * EBUFFER_READ_BLOCK);
  EXPECT_EQ(read_file(text), want);
}

// The buffers of one file serve the next one, whatever size the earlier file left them
// at; two files open at once (an include) each have their own.
TEST(Readline, BuffersPassFromOneFileToTheNext) {
  std::string mid(3000, 'm'), big(EBUFFER_READ_BLOCK + 5, 'b');
  EXPECT_EQ(read_file(mid + "\n"), (lines{{1, mid}}));
  EXPECT_EQ(read_file("a\nb\n"), (lines{{1, "a"}, {1, "b"}}));
  EXPECT_EQ(read_file(big + "\n" + mid + "\n"), (lines{{1, big}, {1, mid}}));
  EXPECT_EQ(read_file(mid + "x\n"), (lines{{1, mid + "x"}}));

  FILE *outer = tmpfile(), *inner = tmpfile();
  ASSERT_NE(outer, nullptr);
  ASSERT_NE(inner, nullptr);
  fputs("outer 1\nouter 2\n", outer);
  fputs("inner\n", inner);
  rewind(outer);
  rewind(inner);
  struct ebuffer a, b;
  ebuffer_init_file(&a, fileno(outer), "a.mk");
  ASSERT_EQ(readline(&a), 1);
  ebuffer_init_file(&b, fileno(inner), "b.mk");
  EXPECT_NE(b.bufstart, a.bufstart);
  EXPECT_NE(b.rbuf, a.rbuf);
  ASSERT_EQ(readline(&b), 1);
  EXPECT_STREQ(b.buffer, "inner");
  ebuffer_free(&b);
  ASSERT_EQ(readline(&a), 1);
  EXPECT_STREQ(a.buffer, "outer 2");
  ebuffer_free(&a);
  fclose(outer);
  fclose(inner);
}

// Every logical line of a text, as readstring delivers it.
lines read_text(std::string text) {
  struct ebuffer ebuf;
  struct floc pos = {"text", 7};
  ebuffer_init_text(&ebuf, text.data(), &pos);
  lines out;
  long n;
  while ((n = readline(&ebuf)) >= 0) out.emplace_back(n, ebuf.buffer);
  EXPECT_EQ(ebuf.floc.lineno, 7u);
  return out;
}

TEST(Readline, TextInputDoesNotCountLines) {
  EXPECT_EQ(read_text("a\nb"), (lines{{0, "a"}, {0, "b"}}));
  EXPECT_EQ(read_text("a\n"), (lines{{0, "a"}}));
  EXPECT_EQ(read_text(""), lines{});
  EXPECT_EQ(read_text("\n"), (lines{{0, ""}}));
  EXPECT_EQ(read_text("a \\\nb\\\\\nc"), (lines{{0, "a \\\nb\\\\"}, {0, "c"}}));
}

}  // namespace
