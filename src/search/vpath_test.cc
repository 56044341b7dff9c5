// Tests of directory search on an in-memory file system: the vpath entries in order,
// then VPATH, what the out-parameters tell, and GPATH.
#include "search/vpath.h"

#include <gtest/gtest.h>

#include <string>

#include "core/fake_fs.h"
#include "core/strcache.h"
#include "core/test_support.h"
#include "search/dir.h"
#include "variables/var_test_util.h"

namespace {

using namespace testsupport;

class VpathTest : public VariablesTest {
 protected:
  void SetUp() override {
    VariablesTest::SetUp();
    fresh_search_tables();
    construct_vpath_list(nullptr, nullptr);  // no vpath entries
    root_ = testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  // A path under this test's own directory. The directory cache remembers what it
  // saw: files must be in place before the first search (or vpath directive) looks.
  std::string at(const std::string &name) const { return root_ + "/" + name; }

  // `vpath pattern dirs` with the directories under this test's directory.
  void vpath(const char *pattern, std::initializer_list<const char *> dirs) {
    std::string list;
    for (const char *d : dirs) list += at(d) + ":";
    std::string pat = pattern;
    construct_vpath_list(pat.data(), list.data());
  }

  fake_fs fs_;
  std::string root_;
};

TEST_F(VpathTest, EntriesInOrderThenVpathAndWhatTheOutParametersSay) {
  fs_.files[at("B/x.c")] = 500;
  fs_.files[at("A/y.h")] = 600;  // not in the %.h entry's directory
  fs_.files[at("C/other")] = 0;
  fs_.files[at("D/y.h")] = 700;
  vpath("%.c", {"A", "B"});
  vpath("%.h", {"C"});
  def("VPATH", at("D").c_str());
  build_vpath_lists();

  file_timestamp mtime = MTIME_UNKNOWN;
  unsigned int vpath_index = 99, path_index = 99;
  const char *found = vpath_search("x.c", &mtime, &vpath_index, &path_index);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, strcache_add(at("B/x.c").c_str()));
  EXPECT_EQ(mtime, file_timestamp_cons(nullptr, 500, 0));
  EXPECT_EQ(vpath_index, 0u);
  EXPECT_EQ(path_index, 1u);

  found = vpath_search("y.h", &mtime, &vpath_index, &path_index);
  EXPECT_EQ(found, strcache_add(at("D/y.h").c_str()));
  EXPECT_EQ(mtime, file_timestamp_cons(nullptr, 700, 0));
  EXPECT_EQ(vpath_index, 2u);  // both entries were passed: VPATH found it
  EXPECT_EQ(path_index, 0u);

  EXPECT_EQ(vpath_search("x.c", nullptr, nullptr, nullptr), strcache_add(at("B/x.c").c_str()));
  EXPECT_EQ(vpath_search("z.c", &mtime, nullptr, nullptr), nullptr);
  EXPECT_EQ(vpath_search(strcache_add(("/" + at("x.c")).c_str()), nullptr, nullptr, nullptr),
            nullptr);  // an absolute name is never searched
}

TEST_F(VpathTest, AFileKnownToTheRunIsFoundWithoutTheDisk) {
  vpath("%", {"A"});
  build_vpath_lists();
  struct file *f = enter_file(strcache_add(at("A/new.c").c_str()));
  f->last_mtime = MTIME_NEW;  // as -W leaves it
  file_timestamp mtime = MTIME_UNKNOWN;
  EXPECT_EQ(vpath_search("new.c", &mtime, nullptr, nullptr), f->name);
  EXPECT_EQ(mtime, MTIME_NEW);
  EXPECT_EQ(fs_.stat_calls[at("A/new.c")], 0);
}

TEST_F(VpathTest, GpathNamesTheDirectoriesWhoseFilesAreRemadeInPlace) {
  def("GPATH", (at("G") + " " + at("H/sub")).c_str());
  build_vpath_lists();
  const std::string in_g = at("G/x.c"), elsewhere = at("K/x.c");
  const unsigned int dirlen = static_cast<unsigned int>(at("G").size());
  EXPECT_TRUE(gpath_search(in_g.c_str(), dirlen));
  EXPECT_FALSE(gpath_search(elsewhere.c_str(), dirlen));
  const std::string deeper = at("H/sub/y.c");
  EXPECT_TRUE(gpath_search(deeper.c_str(), static_cast<unsigned int>(at("H/sub").size())));
  EXPECT_FALSE(gpath_search(deeper.c_str(), static_cast<unsigned int>(at("H").size())));
}

}  // namespace
