// --compile-commands: the compilation database of the build, gathered from the recipe
// commands that run a C, C++, Objective-C or assembler compiler driver, in this make and
// its sub-makes, and written at the end of the build.
#pragma once

#include <string>
#include <vector>

#include "jobs/buildrec.h"

struct file;

// Looks at a command about to start (or to be printed under -n) for `f`: a compiler run
// on one of f's prerequisites becomes a "C" record, one this cannot read an "S" record.
void compdb_note_command(struct file *f, char **argv);

// A command line in the shell's form split into its simple commands (joined by "&&", ";"
// or newlines) and their words; false when it holds more than plain words and quotes.
[[nodiscard]] bool split_simple_shell(const std::string &line,
                                      std::vector<std::vector<std::string>> *commands);
// The program name is a compiler driver: cc, gcc, g++, c++, clang, clang++, with a
// directory, a target prefix ("arm-none-eabi-gcc") or a version ("gcc-12") or both.
bool is_compiler_name(const std::string &word);
// The name ends in a suffix of C, C++, Objective-C or assembler sources.
bool has_source_suffix(const std::string &name);

// The JSON array from the "C" records: one entry per source and output, the last one
// recorded kept; *skipped counts the "S" records.
std::string compile_commands_json(const std::vector<record_fields> &records, unsigned int *skipped);
// Writes the database to `path` and reports the commands it had to leave out.
void write_compile_commands(const std::vector<record_fields> &records, const std::string &path);
