/*
 * Hands out a string literal, which callers must neither modify nor free.
 */
#include "greet.h"
const char *greet_word(void) { return "hello"; }
