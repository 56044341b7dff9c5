// Tests of the file-system seam: calls a signal interrupts are retried, other failures
// come back at once with their errno, and fs_replace swaps the implementation.
#include "core/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

int interruptions;  // EINTR failures still to give before a call succeeds
int calls;

int flaky_stat(const char *path, struct stat *st) {
  ++calls;
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return -1;
  }
  if (strcmp(path, "missing") == 0) {
    errno = ENOENT;
    return -1;
  }
  memset(st, 0, sizeof *st);
  st->st_size = 42;
  return 0;
}

ssize_t flaky_readlink(const char *, char *buf, size_t size) {
  ++calls;
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return -1;
  }
  const char target[] = "dest";
  size_t n = size < 4 ? size : 4;
  memcpy(buf, target, n);
  return static_cast<ssize_t>(n);
}

struct fs_dir *flaky_opendir(const char *) {
  ++calls;
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return nullptr;
  }
  static int handle;
  return reinterpret_cast<struct fs_dir *>(&handle);
}

const char *flaky_readdir(struct fs_dir *) {
  ++calls;
  if (interruptions > 0) {
    --interruptions;
    errno = EINTR;
    return nullptr;
  }
  errno = 0;
  return nullptr;  // the end of the listing
}

void no_closedir(struct fs_dir *) {}

int fixed_clock(struct timespec *now, int *resolution) {
  now->tv_sec = 7;
  now->tv_nsec = 8;
  *resolution = 1000;
  return 0;
}

const struct fs_ops flaky = {flaky_stat,    flaky_stat,    nullptr,     flaky_readlink,
                             flaky_opendir, flaky_readdir, no_closedir, fixed_clock};

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs_replace(&flaky);
    interruptions = 0;
    calls = 0;
  }
  void TearDown() override { fs_replace(saved_); }

 private:
  const struct fs_ops *saved_ = nullptr;
};

TEST_F(FsTest, InterruptedCallsAreRetriedUntilTheyEnd) {
  struct stat st;
  interruptions = 3;
  EXPECT_EQ(fs_stat("here", &st), 0);
  EXPECT_EQ(st.st_size, 42);
  EXPECT_EQ(calls, 4);

  calls = 0;
  interruptions = 2;
  EXPECT_EQ(fs_lstat("here", &st), 0);
  EXPECT_EQ(calls, 3);

  calls = 0;
  interruptions = 1;
  char buf[8];
  EXPECT_EQ(fs_readlink("link", buf, sizeof buf), 4);
  EXPECT_EQ(calls, 2);

  calls = 0;
  interruptions = 2;
  struct fs_dir *dir = fs_opendir("d");
  EXPECT_NE(dir, nullptr);
  EXPECT_EQ(calls, 3);

  calls = 0;
  interruptions = 1;
  EXPECT_EQ(fs_readdir(dir), nullptr);
  EXPECT_EQ(errno, 0);  // the end, not an error
  EXPECT_EQ(calls, 2);
}

TEST_F(FsTest, OtherFailuresComeBackAtOnce) {
  struct stat st;
  interruptions = 1;
  EXPECT_EQ(fs_stat("missing", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(calls, 2);
}

TEST_F(FsTest, ReplaceReturnsTheImplementationInUse) {
  const struct fs_ops *mine = fs_replace(&system_fs);
  EXPECT_EQ(mine, &flaky);
  EXPECT_EQ(fs_replace(&flaky), &system_fs);

  struct timespec now;
  int resolution = 0;
  EXPECT_EQ(fs_clock(&now, &resolution), 0);
  EXPECT_EQ(now.tv_sec, 7);
  EXPECT_EQ(now.tv_nsec, 8);
  EXPECT_EQ(resolution, 1000);
}

TEST(SystemFs, AnswersForTheRealDisk) {
  struct stat st;
  EXPECT_EQ(fs_stat("/", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(fs_stat("/no/such/path", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  struct fs_dir *dir = fs_opendir("/");
  ASSERT_NE(dir, nullptr);
  bool any = false;
  while (fs_readdir(dir) != nullptr) any = true;
  EXPECT_TRUE(any);
  fs_closedir(dir);
  struct timespec now;
  int resolution = 0;
  EXPECT_EQ(fs_clock(&now, &resolution), 0);
  EXPECT_GT(now.tv_sec, 0);
  EXPECT_EQ(resolution, 1);
}

// A kept status answers the next stat of the same path (by address) once, in place of the
// file system; the later of two kept for one path wins; forgetting drops them all; a
// directory's status is never kept.
TEST(KeptStatus, AnswersOnceByAddressThenAsksTheFileSystem) {
  static char a[] = "/", b[] = "/";  // same text, different addresses
  struct stat kept_a {}, kept_b {}, st;
  kept_a.st_mode = kept_b.st_mode = S_IFREG | 0644;
  kept_a.st_mtim.tv_sec = 11;
  kept_b.st_mtim.tv_sec = 22;
  fs_keep_status(a, &kept_a);
  kept_a.st_mtim.tv_sec = 12;
  fs_keep_status(a, &kept_a);  // replaces the first
  fs_keep_status(b, &kept_b);
  ASSERT_EQ(fs_stat(a, &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 12);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(fs_stat(a, &st), 0);  // taken: the real root directory now
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  fs_forget_statuses();
  ASSERT_EQ(fs_stat(b, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  struct stat root;
  ASSERT_EQ(stat("/", &root), 0);
  fs_keep_status(b, &root);
  ASSERT_EQ(fs_stat(b, &st), 0);
  EXPECT_EQ(st.st_ino, root.st_ino);
}

// Statuses taken ahead in bulk answer later stats of regular files and of missing names
// as they were then (here: before the time stamps were changed and the missing name was
// made), once; a directory is left to the file system.
TEST(KeptStatus, StatusesTakenAheadAnswerForRegularFilesAndMissingNames) {
  char dir_template[] = "/tmp/zuq-fs-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::vector<std::string> names;
  for (int i = 0; i < 1100; ++i) names.push_back(dir + "/f" + std::to_string(i));
  for (const std::string &n : names) close(open(n.c_str(), O_WRONLY | O_CREAT, 0644));
  names.push_back(dir + "/sub");
  ASSERT_EQ(mkdir(names.back().c_str(), 0755), 0);
  names.push_back(dir + "/missing");
  names.push_back(dir + "/f0/below-a-file");
  std::vector<const char *> paths;
  for (const std::string &n : names) paths.push_back(n.c_str());

  fs_keep_statuses(paths.data(), paths.size());
  fs_settle_statuses();
  const struct timespec times[2] = {{1000, 0}, {1000, 0}};
  for (size_t i = 0; i < 1100; ++i) ASSERT_EQ(utimensat(AT_FDCWD, paths[i], times, 0), 0);
  close(open(paths[1101], O_WRONLY | O_CREAT, 0644));
  const bool ahead = std::thread::hardware_concurrency() >= 2;

  struct stat st;
  ASSERT_EQ(fs_stat(paths[7], &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  if (ahead) {
    EXPECT_NE(st.st_mtim.tv_sec, 1000);
  }
  ASSERT_EQ(fs_stat(paths[7], &st), 0);  // taken once: the file system's answer now
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);
  ASSERT_EQ(fs_stat(paths[1100], &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(st.st_ino, 0u);  // the real status, not a kept one
  if (ahead) {
    EXPECT_EQ(fs_stat(paths[1101], &st), -1);  // missing when taken
    EXPECT_EQ(errno, ENOENT);
  }
  EXPECT_EQ(fs_stat(paths[1101], &st), 0);  // taken once: made since
  errno = 0;
  EXPECT_EQ(fs_stat(paths[1102], &st), -1);
  EXPECT_EQ(errno, ENOTDIR);
  fs_forget_statuses();
  ASSERT_EQ(fs_stat(paths[8], &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000);

  for (size_t i = 0; i < 1100; ++i) unlink(paths[i]);
  unlink(paths[1101]);
  rmdir(paths[1100]);
  rmdir(dir.c_str());
}

// While the workers take statuses, the program's own stats meet them anywhere: taken,
// being taken or not come to yet. Every answer is the file's status, each path's once
// from what was taken at most, and a change drops what is left.
TEST(KeptStatus, StatsWhileStatusesAreBeingTakenAnswerRight) {
  char dir_template[] = "/tmp/zuq-fs-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back(dir + "/f" + std::to_string(i));
  for (size_t i = 0; i < names.size(); ++i) {
    close(open(names[i].c_str(), O_WRONLY | O_CREAT, 0644));
    const struct timespec times[2] = {{1000, 0}, {static_cast<time_t>(2000 + i), 7}};
    ASSERT_EQ(utimensat(AT_FDCWD, names[i].c_str(), times, 0), 0);
  }
  std::vector<const char *> paths;
  for (const std::string &n : names) paths.push_back(n.c_str());

  for (int round = 0; round < 3; ++round) {
    fs_keep_statuses(paths.data(), paths.size());
    for (size_t k = 0; k < paths.size(); ++k) {
      // From the far end and from the near one by turns.
      const size_t i = k % 2 ? k / 2 : paths.size() - 1 - k / 2;
      struct stat st;
      ASSERT_EQ(fs_stat(paths[i], &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(2000 + i)) << paths[i];
      EXPECT_EQ(st.st_mtim.tv_nsec, 7);
      if (round == 1 && k == 100) fs_forget_statuses();
    }
  }
  for (const std::string &n : names) unlink(n.c_str());
  rmdir(dir.c_str());
}

// The names of a directory as the system lists it.
std::vector<std::string> listed(const std::string &dir) {
  std::vector<std::string> names;
  struct fs_dir *d = fs_opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const char *n = fs_readdir(d)) names.push_back(n);
  EXPECT_EQ(errno, 0);
  fs_closedir(d);
  return names;
}

// A listing read ahead is opened once, in the system's order, and shows the directory
// as it was then; a second open, a change, or a directory that cannot be read goes to the
// file system.
TEST(ListedAhead, OpenedOnceAsTheDirectoryWasUntilAChange) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "reads ahead on one processor";
  char dir_template[] = "/tmp/zuq-fs-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string top = dir_template;
  std::vector<std::string> dirs;
  for (int i = 0; i < 6; ++i) {
    dirs.push_back(top + "/d" + std::to_string(i));
    ASSERT_EQ(mkdir(dirs.back().c_str(), 0755), 0);
    for (int j = 0; j < 40; ++j)
      close(open((dirs.back() + "/f" + std::to_string(j)).c_str(), O_WRONLY | O_CREAT, 0644));
  }
  dirs.push_back(top + "/missing");
  std::vector<const char *> paths;
  for (const std::string &d : dirs) paths.push_back(d.c_str());
  const std::vector<std::string> before = listed(dirs[0]);
  ASSERT_EQ(before.size(), 42u);  // with . and ..

  fs_list_ahead(paths.data(), paths.size());
  ASSERT_EQ(mkdir(dirs[6].c_str(), 0755), 0);
  for (const std::string &d : dirs) close(open((d + "/new").c_str(), O_WRONLY | O_CREAT, 0644));
  EXPECT_EQ(listed(dirs[0]), before);        // as read ahead
  EXPECT_EQ(listed(dirs[0]).size(), 43u);    // opened once: the system's listing now
  EXPECT_EQ(listed(dirs[1]).size(), 42u);
  EXPECT_EQ(listed(dirs[6]).size(), 3u);     // missing when read ahead: the system's listing
  fs_forget_statuses();
  EXPECT_EQ(listed(dirs[2]).size(), 43u);    // a change drops what was read ahead
  fs_list_ahead(paths.data(), paths.size());
  fs_forget_listings();
  EXPECT_EQ(listed(dirs[3]).size(), 43u);

  for (const std::string &d : dirs) {
    for (int j = 0; j < 40; ++j) unlink((d + "/f" + std::to_string(j)).c_str());
    unlink((d + "/new").c_str());
    rmdir(d.c_str());
  }
  rmdir(top.c_str());
}

}  // namespace
