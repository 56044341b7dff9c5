// The debug-trace level the trace macros of core/debug.h test.
#include "core/debug.h"

unsigned int db_level = 0;
