// The directory cache: what files exist in which directory, read once per directory,
// plus names known to be impossible; the glob hooks fed from it.
#pragma once

#include <glob.h>
#include <stddef.h>

void hash_init_directories(void);
int dir_file_exists_p(const char *dirname, const char *filename);
int file_exists_p(const char *name);
void file_impossible(const char *filename);
int file_impossible_p(const char *filename);

// What file_impossible_p learnt of a name, for a file_exists_p of the same name
// that follows with no change to the cache in between.
struct known_name {
  void *contents;     // the directory's entry table, or null
  const char *file;   // the name's file part
  const void *entry;  // its entry in the table, or null
};
// file_impossible_p, keeping what it found in *known.
int file_impossible_p_or_known(const char *filename, struct known_name *known);
// The directory record that the questions here take for a name whose part up to its
// last '/' is the `len` bytes at `dirpart` (none when 0, '/' included otherwise).
void *directory_part(const char *dirpart, size_t len);
// file_impossible_p_or_known of the name with file part `file` in directory record
// `dir` (from directory_part), given the file part's string_strong_hash.
int file_impossible_p_or_known_in(void *dir, const char *file, unsigned long file_tag,
                                  struct known_name *known);
// file_exists_p of the name that file_impossible_p_or_known filled *known for.
int known_file_exists_p(const char *name, const struct known_name *known);
const char *dir_name(const char *dir);
void dir_setup_glob(glob_t *gl);
void print_dir_data_base(void);
