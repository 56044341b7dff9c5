/* Helpers of the example program. */
#include <stdio.h>

#include "util.h"

void greeting(char *buf, size_t size, const char *name)
{
  snprintf(buf, size, "hello, %s", name);
}
