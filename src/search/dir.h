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

// What the memory of failed searches learns from and adds to the cache: impossible
// names it keeps in a compact form of its own, and the names it must hear of.
struct dir_fact_hooks {
  // Whether the file part `file` is impossible in `contents` by a fact kept outside
  // the entry table.
  int (*held_impossible)(const void *contents, const char *file);
  // Name `file` was marked impossible in `contents`.
  void (*fact_added)(const void *contents, const char *file);
  // Directory record `dir`, which had no contents, was given `contents` for its facts.
  void (*contents_created)(const void *dir, const void *contents);
  // The listing is about to count impossible names: write out the facts kept apart.
  void (*before_listing)(void);
};
// Installs the hooks (null to remove them).
void set_dir_fact_hooks(const struct dir_fact_hooks *hooks);
// The entry table of directory record `dir` (from directory_part), or null.
const void *dir_contents_of(const void *dir);
// The number of names in the entry table of directory record `dir`, read or impossible.
size_t dir_names_known(const void *dir);
// The record directory_part would give, when it exists already; else null.
const void *directory_part_if_known(const char *dirpart, size_t len);
// Reads the rest of directory record `dir` into its entry table.
void dir_read_all(const void *dir);
// Calls fn(name, arg) for each name of dir's entry table, read or impossible.
void dir_for_each_name(const void *dir, void (*fn)(const char *name, void *arg), void *arg);
// Gives directory record `dir` the entry table that marking a name impossible there
// would give it; returns it.
const void *dir_fact_table(const void *dir);
void dir_setup_glob(glob_t *gl);
// Before `gl` (set up by dir_setup_glob) globs `pattern`: when the pattern's directory part
// holds wildcards, finds the directories it matches, as the glob itself will, and has those
// the cache has not met yet read ahead at once (fs_list_ahead).
void dir_list_ahead_for_glob(const char *pattern, glob_t *gl);
void print_dir_data_base(void);
