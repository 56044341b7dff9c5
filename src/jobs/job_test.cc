// Tests of the load limit through a replaceable load-average reader.
#include "jobs/job.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "core/test_support.h"
#include "driver/switches.h"

namespace {

using namespace testsupport;

double fake_load = 0;
int fake_errno = 0;
int calls = 0;

int fake_source(double *loadavg, int nelem) {
  ++calls;
  if (fake_errno != -1) {
    errno = fake_errno;
    return -1;
  }
  EXPECT_EQ(nelem, 1);
  *loadavg = fake_load;
  return 1;
}

class LoadTooHigh : public testing::Test {
 protected:
  void SetUp() override {
    saved_source_ = load_average_source;
    saved_max_ = max_load_average;
    load_average_source = fake_source;
    job_counter = 0;
    calls = 0;
    fake_errno = -1;
  }
  void TearDown() override {
    load_average_source = saved_source_;
    max_load_average = saved_max_;
    job_counter = 0;
  }

 private:
  int (*saved_source_)(double *, int);
  double saved_max_;
};

TEST_F(LoadTooHigh, NoLimitReadsNothing) {
  max_load_average = -1;
  fake_load = 100;
  EXPECT_EQ(load_too_high(), 0);
  EXPECT_EQ(calls, 0);
}

TEST_F(LoadTooHigh, ComparesTheLoadWithTheLimit) {
  max_load_average = 2;
  fake_load = 3;
  EXPECT_EQ(load_too_high(), 1);
  fake_load = 2;
  EXPECT_EQ(load_too_high(), 1);  // at the limit counts as too high
  fake_load = 1.5;
  EXPECT_EQ(load_too_high(), 0);
}

TEST_F(LoadTooHigh, AFailingReaderIsReportedOncePerErrorAndCountsAsNoLoad) {
  max_load_average = 2;
  CaptureStderr();
  fake_errno = ENOSYS;
  EXPECT_EQ(load_too_high(), 0);
  EXPECT_EQ(load_too_high(), 0);
  fake_errno = 0;
  EXPECT_EQ(load_too_high(), 0);
  EXPECT_EQ(GetCapturedStderr(),
            "make: cannot enforce load limit: getloadavg: Function not implemented\n"
            "make: cannot enforce load limits on this operating system\n");
}

}  // namespace
