/*
 * Returns 2, the length of "ab", using a C++17 header.
 */
#include <string_view>
int extra(void) { return (int) std::string_view("ab").size(); }
