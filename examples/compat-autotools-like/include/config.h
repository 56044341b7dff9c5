/* Sets the factor by which greet_count multiplies its argument. */
#define GREET_TIMES 3
