/*
 * Declares the greeting functions that main.c calls to build its line.
 */
#ifndef GREET_H
#define GREET_H
const char *greet_word(void);
int greet_count(int n);
#endif
