// Search paths for prerequisites: vpath directives, VPATH and GPATH.
#pragma once

#include "files/file.h"

void construct_vpath_list(char *pattern, char *dirpath);
void build_vpath_lists(void);
// Looks for `file` (not absolute) in the directories of the vpath entries whose pattern
// matches it, in order, then in VPATH; returns the interned name found, or null. When found:
// *mtime_ptr is the time stamp the search read (MTIME_UNKNOWN when it read none; MTIME_OLD
// or MTIME_NEW for a -o/-W file), *vpath_index counts the vpath entries before the one
// that found it (all of them when VPATH did), *path_index is the directory's index in that
// entry. Any of the three pointers may be null.
const char *vpath_search(const char *file, file_timestamp *mtime_ptr, unsigned int *vpath_index,
                         unsigned int *path_index);
int gpath_search(const char *file, unsigned int len);
// Every directory a vpath directive or VPATH names, in order, each once; null-terminated,
// or null when there is none. Valid until vpath_changes moves.
const char *const *vpath_all_dirs(void);
// Counts the changes to the search paths.
unsigned long vpath_changes(void);
void print_vpath_data_base(void);
