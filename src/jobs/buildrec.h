// The build record: one append-only file shared by a make and its sub-makes. Each adds
// one line per event (a recipe's timing, a compiler command); the make that created the
// record turns it into the files the user asked for when it ends.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One line of the record: its kind ("B", "T", "C", "S") first, then the kind's fields.
using record_fields = std::vector<std::string>;

// Set by build_record_setup: this make adds recipe timings / compiler commands.
extern bool timings_enabled, compdb_enabled;

// Opens the build record that --timings or --compile-commands asks for: joins the one a
// parent make named in MAKEFLAGS, or creates it and names it there for sub-makes.
// Called once, after the command line is decoded and before any directory change.
void build_record_setup(void);
// For a re-execution of the make that created the record: the switch that names it
// ("--build-record=PID:PATH", allocated), or null.
char *build_record_restart_switch(void);
// Appends one record, written with a single write so that parallel makes never interleave.
void build_record_append(const record_fields &fields);
// In the make that created the record: writes the requested files from it and removes it.
// Does nothing in a sub-make, and nothing the second time.
void build_record_finish(void);

// Microseconds on the monotonic clock, which every make of the build shares.
uint64_t build_record_now_us(void);
// This make's working directory (after -C), read once.
const std::string &build_record_directory(void);

// The line for a record: fields separated by tabs, with tab, newline and backslash escaped.
std::string record_line(const record_fields &fields);
// The fields of one line (without its newline).
record_fields record_fields_of(const std::string &line);
// `path` made absolute against `dir` (when relative), with "." and ".." and repeated
// slashes resolved lexically.
std::string absolute_path(const std::string &dir, const std::string &path);
// `s` as a JSON string literal, quotes included.
std::string json_string(const std::string &s);
// Writes `text` to `path` through a temporary in the same directory and a rename (for a
// link, in the linked file's directory; a device or pipe is written directly); false
// (errno set) on failure.
[[nodiscard]] bool write_file_atomically(const std::string &path, const std::string &text);
