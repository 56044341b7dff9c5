/*
 * Prints the greeting word, then greet_count(2), which is 6.
 */
#include <stdio.h>
#include "greet.h"
int main(void)
{
	printf("%s %d\n", greet_word(), greet_count(2));
	return 0;
}
