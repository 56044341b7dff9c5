/*
 * Counts the bytes before the terminating NUL, so s must not be null.
 */
#include <string.h>
#include "greet.h"
int greet_count(const char *s) { return (int) strlen(s); }
