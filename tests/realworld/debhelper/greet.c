/*
 * Formats one greeting line through stdio.
 */
#include <stdio.h>
#include "greet.h"

/* `name` must be non-null and NUL-terminated for %s. */
void greet(const char *name) { printf("Hello, %s!\n", name); }
