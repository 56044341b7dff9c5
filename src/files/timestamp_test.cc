// Tests of the time-stamp encoding, its clamping warning, and printing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "core/test_support.h"
#include "files/file.h"

namespace {

using namespace testsupport;

// Checks that seconds and nanoseconds survive being packed into one number, that values outside
// the ordinary range are clamped with a warning, and that time stamps print as dates. The clamping
// and printing tests share a fixture that fixes the time zone, since their expected text contains
// local dates.
TEST(TimestampTest, EncodesSecondsAndNanoseconds) {
  // The value is s * 2^30 + ns + 3: one second gives 1073741824 + 3, and 500000000 ns more give
  // 1573741827. The last case is the latest moment that fits, and it must not warn.
  struct Case {
    time_t s;
    int ns;
    file_timestamp expected;
  } cases[] = {
      {0, 0, 3},
      {1, 0, 1073741827},
      {1, 500000000, 1573741827},
      {(static_cast<time_t>(1) << 34) - 1, 999999999, MTIME_ORDINARY_MAX},
  };
  for (const Case &c : cases) {
    CaptureStderr();
    EXPECT_EQ(file_timestamp_cons("f", c.s, c.ns), c.expected) << c.s << " " << c.ns;
    EXPECT_EQ(GetCapturedStderr(), "");
  }
}

TEST(TimestampTest, DecodesWhatItEncodes) {
  file_timestamp ts = file_timestamp_cons(nullptr, 1234567890, 987654321);
  EXPECT_EQ(FILE_TIMESTAMP_S(ts), 1234567890);
  EXPECT_EQ(FILE_TIMESTAMP_NS(ts), 987654321);
}

// Because of this order, a plain comparison puts missing and very old files before any ordinary
// time, and MTIME_NEW after it.
TEST(TimestampTest, ReservedValuesOrderAroundOrdinaryOnes) {
  file_timestamp ordinary = file_timestamp_cons(nullptr, 1000, 0);
  EXPECT_LT(MTIME_UNKNOWN, MTIME_NONEXISTENT);
  EXPECT_LT(MTIME_NONEXISTENT, MTIME_OLD);
  EXPECT_LT(MTIME_OLD, MTIME_ORDINARY_MIN);
  EXPECT_LT(ordinary, MTIME_ORDINARY_MAX);
  EXPECT_LT(MTIME_ORDINARY_MAX, MTIME_NEW);
}

// Out-of-range values are clamped with a warning naming the file.
class TimestampClampTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
};

TEST_F(TimestampClampTest, TooLateGivesMaximumWithWarning) {
  CaptureStderr();
  EXPECT_EQ(file_timestamp_cons("big", time_t(1) << 34, 0), MTIME_ORDINARY_MAX);
  std::string max_text(FILE_TIMESTAMP_PRINT_LEN_BOUND + 1, '\0');
  file_timestamp_sprintf(max_text.data(), MTIME_ORDINARY_MAX);
  // The buffer is longer than the date, so c_str() is used to stop at the terminator; the string
  // itself would add its remaining zero bytes.
  EXPECT_EQ(GetCapturedStderr(), "make: big: Timestamp out of range; substituting " +
                                     std::string(max_text.c_str()) + "\n");
}

TEST_F(TimestampClampTest, NegativeSecondsGiveMinimum) {
  CaptureStderr();
  // As an unsigned number -5 is huge and fails the range check; the signed test s <= 2 then picks
  // the minimum instead of the maximum.
  EXPECT_EQ(file_timestamp_cons("old", -5, 0), MTIME_ORDINARY_MIN);
  EXPECT_EQ(GetCapturedStderr(),
            "make: old: Timestamp out of range; substituting 1970-01-01 00:00:00\n");
}

// 1073741000 + 3 is still below 2^30, so the sum doesn't wrap or reach the next second, but it is
// above the 999999999 + 3 allowed in the last one.
TEST_F(TimestampClampTest, NanosecondOverflowAtTheTopIsCaught) {
  CaptureStderr();
  // Second 2^34-1 with more nanoseconds than a second holds passes the maximum.
  EXPECT_EQ(file_timestamp_cons(nullptr, (time_t(1) << 34) - 1, 1073741000), MTIME_ORDINARY_MAX);
  std::string err = GetCapturedStderr();
  // The 45 characters end before the date. A null file name is reported as "Current time".
  EXPECT_EQ(err.substr(0, 45), "make: Current time: Timestamp out of range; s");
}

TEST_F(TimestampClampTest, PrintsDateWithoutTrailingZeros) {
  struct Case {
    int ns;
    const char *expected;
  } cases[] = {
      {0, "1970-01-01 00:00:00"},
      {120000000, "1970-01-01 00:00:00.12"},
      {500000000, "1970-01-01 00:00:00.5"},
      {1, "1970-01-01 00:00:00.000000001"},
  };
  for (const Case &c : cases) {
    char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
    file_timestamp_sprintf(buf, file_timestamp_cons(nullptr, 0, c.ns));
    EXPECT_STREQ(buf, c.expected);
  }
  char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
  // One day plus 3661 s, which is 1 h, 1 min and 1 s, so every field of the time shows a carry.
  file_timestamp_sprintf(buf, file_timestamp_cons(nullptr, 86400 + 3661, 0));
  EXPECT_STREQ(buf, "1970-01-02 01:01:01");
}

TEST(TimestampNowTest, NowIsNanosecondClockNearTime) {
  // Starts at a value the clock can't report, so the check for 1 proves that it was written.
  int resolution = -1;
  time_t before = time(nullptr);
  file_timestamp now = file_timestamp_now(&resolution);
  EXPECT_EQ(resolution, 1);
  EXPECT_GE(FILE_TIMESTAMP_S(now), before);
  // Two seconds of slack allow for the clock moving on between the two readings.
  EXPECT_LE(FILE_TIMESTAMP_S(now), before + 2);
}

}  // namespace
