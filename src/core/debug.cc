// The debug-trace level the trace macros of core/debug.h test.
#include "core/debug.h"

unsigned int db_level = 0;

void set_debug_level(unsigned int level) { db_level = level; }
void add_debug_level(unsigned int bits) { db_level |= bits; }
