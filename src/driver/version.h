// The version banner and the usage text.
#pragma once

// The version banner on standard output, at most once per run ("# " prefixes under -p).
void print_version(void);
// The usage text: on standard error when bad is nonzero, else on standard output.
void print_usage(int bad);
