// Tests of reading makefiles ahead: what is read, what is left to the usual way, and
// that a change of the files since the batch began withdraws every text.
#include "reader/readahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/fs.h"

namespace {

TEST(ReadAhead, ReadsRegularFilesWholeAndLeavesTheRestToTheUsualWay) {
  char dir_template[] = "/tmp/zuq-readahead-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  const std::string text = dir + "/a.d", empty = dir + "/empty.d", fifo = dir + "/fifo",
                    sub = dir + "/sub", missing = dir + "/missing.d";
  int fd = open(text.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(fd, "a.o: a.c\n", 9), 9);
  close(fd);
  close(open(empty.c_str(), O_WRONLY | O_CREAT, 0644));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);  // never opened for writing: must not block
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const char *names[] = {text.c_str(), empty.c_str(), fifo.c_str(), sub.c_str(), missing.c_str()};

  struct read_ahead_batch batch;
  read_ahead_begin(&batch, names, 5);
  read_ahead_wait(&batch);
  const struct read_ahead_file *f = read_ahead_take(&batch, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(f->text, f->size), "a.o: a.c\n");
  EXPECT_TRUE(S_ISREG(f->st.st_mode));
  f = read_ahead_take(&batch, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 0u);
  for (size_t i = 2; i < 5; ++i) EXPECT_EQ(read_ahead_take(&batch, i), nullptr) << names[i];

  fs_forget_statuses();  // as when a command has run: nothing read before stands
  EXPECT_EQ(read_ahead_take(&batch, 0), nullptr);
  read_ahead_end(&batch);

  for (const std::string &p : {text, empty, fifo, missing}) unlink(p.c_str());
  rmdir(sub.c_str());
  rmdir(dir.c_str());
}

// A file no worker has started on is taken by the reader, to read itself, and stays
// taken; one a worker has read gives its text.
TEST(ReadAhead, TheReaderTakesAFileNoWorkerHasStartedOn) {
  struct read_ahead_batch batch;
  char text[] = "x: y\n";
  batch.files.assign(2, read_ahead_file{});
  batch.files[1].text = strdup(text);
  batch.files[1].size = strlen(text);
  batch.states.reset(new std::atomic<unsigned char>[2]);
  batch.states[0].store(RA_WAITING);
  batch.states[1].store(RA_READ);
  batch.changes = fs_change_count();
  EXPECT_EQ(read_ahead_take(&batch, 0), nullptr);
  EXPECT_EQ(batch.states[0].load(), RA_TAKEN);
  EXPECT_EQ(read_ahead_take(&batch, 0), nullptr);
  const struct read_ahead_file *f = read_ahead_take(&batch, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(f->text, f->size), text);
  read_ahead_end(&batch);
}

}  // namespace
