#ifndef ZUQWC_UTIL_H
#define ZUQWC_UTIL_H

/* Whether the byte separates words. */
int zuqwc_is_space(unsigned char b);

#endif
