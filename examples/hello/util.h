/* Helpers of the example program. */
#ifndef UTIL_H
#define UTIL_H

#include <stddef.h>

/* Writes "hello, NAME" into BUF of SIZE bytes. */
void greeting(char *buf, size_t size, const char *name);

#endif
