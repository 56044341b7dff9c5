/* Takes no input and returns the constant 7 each time. */
int greet_extra(void) { return 7; }
