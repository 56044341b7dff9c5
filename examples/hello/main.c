/* A tiny program for trying ZUQ Make: prints a greeting built by util.c. */
#include <stdio.h>

#include "util.h"

int main(void)
{
  char buf[64];
  greeting(buf, sizeof buf, "world");
  puts(buf);
  return 0;
}
