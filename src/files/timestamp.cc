// Time stamps: building one from seconds and nanoseconds (clamped to the ordinary
// range), reading the clock, and printing a time stamp as a date.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "core/fs.h"
#include "files/file.h"

file_timestamp file_timestamp_cons(const char *fname, time_t s, int ns) {
  // Unsigned arithmetic: a negative second count or a wrapped sum lands out of range.
  const uint64_t max_seconds = (UINT64_C(1) << 34) - 1;
  uint64_t seconds = static_cast<uint64_t>(static_cast<int64_t>(s));
  uint64_t offset = static_cast<uint64_t>(static_cast<int64_t>(ns) + 3);
  uint64_t product = seconds << FILE_TIMESTAMP_LO_BITS;
  uint64_t ts = product + offset;

  if (seconds <= max_seconds && product <= ts && ts <= MTIME_ORDINARY_MAX) return ts;

  ts = s <= 2 ? MTIME_ORDINARY_MIN : MTIME_ORDINARY_MAX;
  char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
  file_timestamp_sprintf(buf, ts);
  error(NILF, _("%s: Timestamp out of range; substituting %s"), fname ? fname : _("Current time"),
        buf);
  return ts;
}

file_timestamp file_timestamp_now(int *resolution) {
  struct timespec now;
  fs_clock(&now, resolution);
  return file_timestamp_cons(nullptr, now.tv_sec, static_cast<int>(now.tv_nsec));
}

void file_timestamp_sprintf(char *p, file_timestamp ts) {
  time_t t = FILE_TIMESTAMP_S(ts);
  struct tm *tm = localtime(&t);
  if (tm != nullptr)
    sprintf(p, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
            tm->tm_hour, tm->tm_min, tm->tm_sec);
  else if (t < 0)
    sprintf(p, "%ld", static_cast<long>(t));
  else
    sprintf(p, "%lu", static_cast<unsigned long>(t));
  p += strlen(p);

  // The fraction, without trailing zeros (and without the point for a whole second).
  sprintf(p, ".%09d", FILE_TIMESTAMP_NS(ts));
  char *end = p + strlen(p) - 1;
  while (*end == '0') --end;
  if (*end == '.') --end;
  end[1] = '\0';
}
