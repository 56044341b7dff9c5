#ifndef ZUQGREET_GREET_H
#define ZUQGREET_GREET_H

/* Prints the greeting for name on standard output. */
void greet(const char *name);

#endif
