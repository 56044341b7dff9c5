// Search paths for prerequisites: vpath directives, VPATH and GPATH.
#pragma once

#include "files/file.h"

void construct_vpath_list(char *pattern, char *dirpath);
void build_vpath_lists(void);
const char *vpath_search(const char *file, file_timestamp *mtime_ptr, unsigned int *vpath_index,
                         unsigned int *path_index);
int gpath_search(const char *file, unsigned int len);
void print_vpath_data_base(void);
