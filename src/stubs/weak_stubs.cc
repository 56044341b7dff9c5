// Weak placeholders for functions and globals whose modules are still being
// written; each real (strong) definition overrides its placeholder at link time.
#include <stdlib.h>

#include "core/debug.h"
#include "core/misc.h"

// ---- Program driver (replaced by the driver helper: src/driver/) ----
__attribute__((weak)) const char *program = "make";
__attribute__((weak)) unsigned int makelevel = 0;
__attribute__((weak)) char *starting_directory = nullptr;
__attribute__((weak)) int print_directory_flag = 0;
__attribute__((weak)) int print_data_base_flag = 0;
__attribute__((weak)) unsigned int db_level = 0;
[[noreturn]] __attribute__((weak)) void die(int status) { exit(status); }
