// Tests of archive scanning: member names in every form, padding, bad archives, touching.
#include "archive/arscan.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The size field is computed from `data`, so an extended name must be spelled out at the start of
// `data`.
struct Member {
  std::string field;  // the 16-byte name field's text
  std::string data;
  long date;
};

std::string header(const Member &m) {
  // The widths 16, 12, 6, 6, 8 and 10 plus the two end bytes make 60; the last byte of the buffer
  // is for the NUL.
  char buf[61];
  snprintf(buf, sizeof buf, "%-16s%-12ld%-6d%-6d%-8o%-10zu`\n", m.field.c_str(), m.date, 0, 0,
           0644u, m.data.size());
  return std::string(buf, 60);
}

// Gives each test its own temporary directory. TearDown removes only lib.a before rmdir, so a test
// that leaves another file there would leave the directory behind.
class ArscanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char tmpl[] = "/tmp/arscanXXXXXX";
    dir_ = mkdtemp(tmpl);
    path_ = dir_ + "/lib.a";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  void write_archive(const std::vector<Member> &members, const std::string &magic = "!<arch>\n") {
    std::string text = magic;
    for (const Member &m : members) {
      text += header(m) + m.data;
      // The padding byte is not counted in the header's size field.
      if (m.data.size() % 2) text += "\n";
    }
    FILE *f = fopen(path_.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string dir_, path_;
};

struct Seen {
  std::vector<std::string> names;
  std::vector<int> truncated;
  std::vector<long> sizes;
};

// Returns 0 so that the scan runs through to the end of the archive.
long collect(int, const char *mem, int truncated, long, long, long size, long, int, int,
             unsigned int, const void *arg) {
  Seen *seen = static_cast<Seen *>(const_cast<void *>(arg));
  seen->names.push_back(mem);
  seen->truncated.push_back(truncated);
  seen->sizes.push_back(size);
  return 0;
}

// The date becomes the scan's result, so a member dated 0 looks the same as no match.
long find_date(int, const char *mem, int truncated, long, long, long, long date, int, int,
               unsigned int, const void *name) {
  return ar_name_equal(static_cast<const char *>(name), mem, truncated) ? date : 0;
}

TEST_F(ArscanTest, NameFormsAndPadding) {
  // A long-name table, a short name, an odd-sized member, an extended name.
  write_archive({{"//", "averyveryverylongname.o/\nsecond_long_name_x.o/\n", 0},
                 {"/0", "AAAA", 1},
                 {"odd.o/", "x", 2},
                 {"/25", "BB", 3},
                 {"#1/20", "twenty_chars_name.oXdata", 4}});
  Seen seen;
  EXPECT_EQ(0, ar_scan(path_.c_str(), collect, &seen));
  // The table itself is reported, its "//" cut to "/". Its first entry takes 25 bytes, so "/25"
  // reaches the second one. "#1/20" takes 20 bytes of data as the name, including the X.
  std::vector<std::string> want = {"/", "averyveryverylongname.o", "odd.o", "second_long_name_x.o",
                                   "twenty_chars_name.oX"};
  EXPECT_EQ(want, seen.names);
  // Truncation is assumed until the first long or extended name.
  EXPECT_EQ((std::vector<int>{1, 0, 0, 0, 0}), seen.truncated);
  // An extended name's reported size still includes the name bytes.
  EXPECT_EQ(24, seen.sizes[4]);
}

TEST_F(ArscanTest, EmptyMissingAndInvalidArchives) {
  Seen seen;
  write_archive({});
  EXPECT_EQ(0, ar_scan(path_.c_str(), collect, &seen));
  EXPECT_TRUE(seen.names.empty());

  EXPECT_EQ(-1, ar_scan((dir_ + "/missing.a").c_str(), collect, &seen));

  // Only 5 bytes long, so the read of the 8-byte magic falls short.
  write_archive({}, "!<arc");
  EXPECT_EQ(-2, ar_scan(path_.c_str(), collect, &seen));

  write_archive({{"a.o/", "aa", 1}});
  FILE *f = fopen(path_.c_str(), "ab");
  // A full 60 bytes, so the scan fails on the end marker and not on a short read.
  fputs("b.o/            0           0     0     644     2         XX", f);  // bad fmag
  fclose(f);
  EXPECT_EQ(-2, ar_scan(path_.c_str(), collect, &seen));
}

TEST_F(ArscanTest, NameComparisonHonoursTruncationAndDirectories) {
  // The name fills 15 characters and no long name precedes it, so it is compared as possibly cut.
  write_archive({{"abcdefghijklmno", "xx", 77}});
  EXPECT_EQ(77, ar_scan(path_.c_str(), find_date, "abcdefghijklmnopqrst.o"));
  EXPECT_EQ(77, ar_scan(path_.c_str(), find_date, "dir/abcdefghijklmnopqrst.o"));
  EXPECT_TRUE(ar_name_equal("dir/x.o", "x.o", 0));
  EXPECT_FALSE(ar_name_equal("abcdefghijklmnopqrst.o", "abcdefghijklmno", 0));
}

TEST_F(ArscanTest, TouchSetsMemberDateToArchiveTime) {
  write_archive({{"a.o/", "aa", 5}, {"b.o/", "bb", 6}});
  EXPECT_EQ(1, ar_member_touch(path_.c_str(), "missing.o"));
  EXPECT_EQ(-1, ar_member_touch((dir_ + "/none.a").c_str(), "a.o"));
  // Touches the second member, whose header is at 8 + 60 + 2 = 70.
  ASSERT_EQ(0, ar_member_touch(path_.c_str(), "b.o"));
  struct stat st;
  ASSERT_EQ(0, stat(path_.c_str(), &st));
  EXPECT_EQ(static_cast<long>(st.st_mtime), ar_scan(path_.c_str(), find_date, "b.o"));
  // The other member keeps its date, which shows that only one header was changed.
  EXPECT_EQ(5, ar_scan(path_.c_str(), find_date, "a.o"));
}

}  // namespace
