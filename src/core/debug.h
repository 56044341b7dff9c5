// Debug-trace levels (bits of db_level, set by -d/--debug) and trace macros.
// Traces go to stdout without program prefix or directory line, and are flushed at once.
#ifndef ZUQ_CORE_DEBUG_H
#define ZUQ_CORE_DEBUG_H

#include <stdio.h>

#include "core/misc.h"

#define DEBUG_BASIC 0x001
#define DEBUG_VERBOSE 0x002
#define DEBUG_JOBS 0x004
#define DEBUG_IMPLICIT 0x008
#define DEBUG_MAKEFILES 0x100
#define DEBUG_ALL 0xfff

extern unsigned int db_level;  // DEBUG_* bits: computed from -d/--debug, toggled by SIGUSR1
// Makes `level` the trace level (safe in a signal handler).
void set_debug_level(unsigned int level);
// Turns the traces of `bits` on as well.
void add_debug_level(unsigned int bits);

#define ISDB(level) ((level) &db_level)

// DB(level, (fmt, args...)): printf the parenthesized arguments as given
// (the caller translates its own format), then flush.
#define DB(level, args) \
  do {                  \
    if (ISDB(level)) {  \
      printf args;      \
      fflush(stdout);   \
    }                   \
  } while (0)

// DBF(level, "fmt", args...): translate the literal format, print, flush.
#define DBF(level, fmt, ...)                     \
  do {                                           \
    if (ISDB(level)) {                           \
      printf(_(fmt) __VA_OPT__(, ) __VA_ARGS__); \
      fflush(stdout);                            \
    }                                            \
  } while (0)

// DBS(level, depth, "fmt", args...): like DBF, indented by one space per
// nesting level, for traces that belong to the consideration of a file.
#define DBS(level, depth, fmt, ...)              \
  do {                                           \
    if (ISDB(level)) {                           \
      print_spaces(depth);                       \
      printf(_(fmt) __VA_OPT__(, ) __VA_ARGS__); \
      fflush(stdout);                            \
    }                                            \
  } while (0)

#endif  // ZUQ_CORE_DEBUG_H
