// Output synchronisation (-O, --output-sync): the output of parallel jobs held and printed
// whole, as lines or as one block per target, under one lock shared by every make of a build.
#pragma once

#include <sys/types.h>

struct child;

// How the output of jobs is kept apart.
enum output_sync_type {
  OUTPUT_SYNC_NONE,     // written straight through
  OUTPUT_SYNC_LINE,     // each line whole
  OUTPUT_SYNC_TARGET,   // one block per target's recipe; sub-makes write straight through
  OUTPUT_SYNC_RECURSE,  // one block per target's recipe, a sub-make's whole output included
};

// Where a job's output goes while it is held.
struct child_output {
  int out;      // held standard output (a temporary file, or a pipe to the line relay); -1
  int err;      // held standard error, likewise; -1
  pid_t relay;  // the process writing whole lines (line mode), 0 when none
};

// The type given by -O/--output-sync; fatal on an unknown one.
[[nodiscard]] enum output_sync_type output_sync_requested(void);
// Notes, before the command line is decoded, what the parent make passed on.
void output_note_inherited(void);
// Decides, once the switches and the jobserver are settled, whether this make holds output.
void output_setup(void);

void output_init(struct child_output *o);
// Points this make's standard output and error at the job's held output for the command
// about to start, with `flags` its recipe-line flags; a command that must write straight
// through (a sub-make, one given the terminal) first prints what is held.
void output_enter(struct child *c, int flags);
// Points standard output and error at the job's held output again (messages about the job),
// unless it is held on a full disk.
void output_redirect(struct child *c);
// Back to the real standard output and error.
void output_leave(void);
// The job has ended: prints what it held as one block and releases the held output.
void output_finish(struct child *c);
// Takes and releases the lock on the output shared by every make of the build.
void output_lock(void);
void output_unlock(void);
