// The directory cache: what files exist in which directory, read once per directory,
// plus names known to be impossible; the glob hooks fed from it.
#pragma once

#include <glob.h>

void hash_init_directories(void);
int dir_file_exists_p(const char *dirname, const char *filename);
int file_exists_p(const char *name);
void file_impossible(const char *filename);
int file_impossible_p(const char *filename);
const char *dir_name(const char *dir);
void dir_setup_glob(glob_t *gl);
void print_dir_data_base(void);
