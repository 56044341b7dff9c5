#ifndef ZUQGREET_USAGE_H
#define ZUQGREET_USAGE_H

/* Prints how to call the program on standard error and returns the exit status 2. */
int usage(void);

#endif
