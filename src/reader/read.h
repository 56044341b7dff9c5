// Reading makefiles: loading the makefiles of a run, include and its search path.
#pragma once

struct dep;
struct floc;

// Read flags given to eval_makefile and kept in the `changed` field of the makefile list.
#define MF_NO_DEFAULT_GOAL 1  // rules in this file may not set the default goal
#define MF_INCLUDED 2  // a relative name not found as given is searched along the include path
#define MF_DONTCARE 4  // failure to find or remake it is not an error
#define MF_NO_TILDE 8  // the name was already ~-expanded
// Not a read flag: set by eval_makefile when the file could not be opened for a reason
// other than its absence (it may exist), so the run cannot go on without it.
#define MF_UNREADABLE 16

// Deepest nesting of makefiles read through include before reading stops: a guard against
// include loops, well above the few hundred levels of makefiles that include themselves to
// walk a list, and below the usual limit of 1024 open files (each level holds one).
#define MAX_INCLUDE_DEPTH 1000

// Position of the line being read, or null when nothing is read.
extern const struct floc *reading_file;
// The makefiles read or attempted, newest first.
extern struct dep *read_makefiles;
// The include path: interned directory names, null-terminated.
extern const char **include_directories;

// Reads MAKEFILES, the -f names (or a default makefile); returns read_makefiles.
// The -f entries are replaced by the names under which the files were found.
struct dep *read_all_makefiles(const char **names);
// 1 when the file was opened and read, 0 (errno set) when it could not be opened.
int eval_makefile(const char *filename, int flags);
// Reads a writable NUL-terminated text as makefile lines (modified in place).
void eval_buffer(char *buffer);
// Builds the include path from the -I directories (null-terminated, may be null)
// and the default directories; records it in .INCLUDE_DIRS.
void construct_include_path(const char **arg_dirs);
// Allocated expansion of a name beginning with `~`, or null when it cannot be expanded.
char *tilde_expand(const char *name);
// Closes and forgets the makefiles being read (for a harness that carries on after a
// fatal error ended their reading half-way).
void reset_reading_state(void);
// Carries out an include directive: `names` is its expanded, non-empty argument.
void eval_include(char *names, int noerror, int set_default, const struct floc *flocp);
