/*
 * Declares functions with C linkage, so C and C++ callers link to the same symbols.
 */
#ifndef GREET_H
#define GREET_H
#ifdef __cplusplus
extern "C" {
#endif
const char *greet_word(void);
int greet_count(const char *s);
int greet_seven(void);
#ifdef __cplusplus
}
#endif
#endif
