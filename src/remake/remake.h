// Updating: the goal loop, the per-target update decision, modification times and
// library search.
#pragma once

#include <sys/stat.h>

#include "files/file.h"

extern unsigned int considered;
extern int clock_skew_detected;

int update_goal_chain(struct dep *goals);
int update_file(struct file *file, unsigned int depth);
void notice_finished_file(struct file *file);
file_timestamp f_mtime(struct file *file, int search);
file_timestamp name_mtime(const char *name);
const char *library_search(const char *lib, file_timestamp *mtime_ptr);
// Touches a file (-t): 0 on success, 1 on failure.
int touch_file(struct file *file);

// Seams between the decision and the system, replaced by tests: the status of a
// path (fs_stat unless a test puts another in place) and the start of a recipe.
extern int (*remake_stat)(const char *path, struct stat *st);
// Takes ahead, all at once, the status of every file the goals lead to through their
// prerequisites whose time stamp is not known yet, and keeps them (fs_keep_statuses)
// for the stats that deciding the goals makes; each file is met once per run.
void prefetch_statuses(struct dep *goals);
extern void (*remake_execute)(struct file *file);

// The cached time stamp of a file, reading it when not yet known.
#define cached_mtime(f, search) \
  ((f)->last_mtime != MTIME_UNKNOWN ? (f)->last_mtime : f_mtime((f), (search)))
#define file_mtime(f) cached_mtime((f), 1)
#define file_mtime_no_search(f) cached_mtime((f), 0)
