// File records, prerequisite links and the file table; time stamps and their encoding.
#pragma once

#include <stdint.h>
#include <time.h>

#include "core/misc.h"

struct commands;
struct variable_set_list;

// Modification time: (seconds << 30) + nanoseconds + 3, with reserved low values.
typedef uint64_t file_timestamp;

#define MTIME_UNKNOWN (static_cast<file_timestamp>(0))
#define MTIME_NONEXISTENT (static_cast<file_timestamp>(1))
#define MTIME_OLD (static_cast<file_timestamp>(2))
#define MTIME_ORDINARY_MIN (static_cast<file_timestamp>(3))
#define MTIME_ORDINARY_MAX (static_cast<file_timestamp>(0xFFFFFFFFFB9ACA02ULL))
#define MTIME_NEW (~static_cast<file_timestamp>(0))
#define FILE_TIMESTAMP_HI_RES 1
#define FILE_TIMESTAMP_LO_BITS 30
// Seconds and nanoseconds of an ordinary time stamp.
#define FILE_TIMESTAMP_S(ts) \
  (static_cast<time_t>(((ts) -MTIME_ORDINARY_MIN) >> FILE_TIMESTAMP_LO_BITS))
#define FILE_TIMESTAMP_NS(ts) \
  (static_cast<int>(((ts) -MTIME_ORDINARY_MIN) & ((1 << FILE_TIMESTAMP_LO_BITS) - 1)))
// Room needed by file_timestamp_sprintf, NUL included.
#define FILE_TIMESTAMP_PRINT_LEN_BOUND 42

enum cmd_state { cs_not_started = 0, cs_deps_running = 1, cs_running = 2, cs_finished = 3 };

// A name list element; `dep` starts with the same two fields.
struct nameseq {
  struct nameseq *next;  // next element, or null
  const char *name;      // the name, interned unless the parse asked otherwise
};

// One prerequisite link.
struct dep {
  struct dep *next;   // next link of the chain, or null
  const char *name;   // name until entered as a file; unexpanded text when need_2nd_expansion
  // A link awaiting second expansion has no file yet; it keeps in the same place the
  // static-pattern stem (or null) its expansion applies.  Sharing them makes the
  // record 32 bytes instead of 40.
  union {
    struct file *file;  // the file record once entered
    const char *stem;   // while need_2nd_expansion: the stem to apply on expansion
  };
  unsigned int changed : 8;        // newer/remade during updating; read flags in the makefile list
  unsigned int ignore_mtime : 1;   // order-only
  unsigned int staticpattern : 1;  // written by a static pattern rule: `stem` applies
  unsigned int need_2nd_expansion : 1;  // `name` is expanded again when snapped
  unsigned int dontcare : 1;            // failing to make it is no error (-include, MAKEFILES)
};
static_assert(sizeof(struct dep) <= 32, "a link fits in 32 bytes");

// One record per distinct file name.
struct file {
  const char *name;   // name by which the file is known, printed and passed to recipes
  const char *hname;  // key in the file table
  struct dep *deps;   // prerequisites in the order written, order-only ones included
  struct commands *cmds;      // the recipe, or null when no rule gave one
  const char *stem;           // $*: the stem of the pattern or static pattern rule used, or null
  struct dep *also_make;      // the other targets the same recipe run makes (pattern rules)
  file_timestamp last_mtime;  // time stamp as last read or set; MTIME_UNKNOWN until looked at
  file_timestamp mtime_before_update;  // time stamp before its recipe ran, to see what it changed
  struct file *prev;  // next, later-defined entry of a double-colon chain
  struct variable_set_list *variables;      // its target-specific scope chain, null until built
  struct variable_set_list *pat_variables;  // pattern-specific values that apply, or null
  struct file *parent;        // the target that last needed it: "needed by", and scope inheritance
  struct file *double_colon;  // first entry of the double-colon chain, or null
  // The fields below share one word, so that the record is 112 bytes.
  unsigned int vars_epoch;  // scope_chain_epoch when `variables` was last linked outside reading
  int update_status : 3;    // -1 not yet, 0 ok, 1 needs remaking under -q, 2 failed
  enum cmd_state command_state : 2;  // how far its recipe has got
  unsigned int command_flags : 3;    // RECIPE_SILENT / RECIPE_NOERROR OR-ed into every recipe line
  unsigned int precious : 1;  // .PRECIOUS: never deleted on an interrupt or as an intermediate
  unsigned int low_resolution_time : 1;  // its time stamp counts in whole seconds
  unsigned int tried_implicit : 1;       // implicit rule search has been done for it
  unsigned int updating : 1;   // being updated: met again below itself, it is a circular dependency
  unsigned int updated : 1;    // updating has ended: update_status holds the outcome
  unsigned int is_target : 1;  // a target of a rule in the makefiles
  unsigned int cmd_target : 1;    // named as a goal on the command line
  unsigned int phony : 1;         // .PHONY: always remade, never looked for on disk
  unsigned int intermediate : 1;  // made only on the way to another target; removed at the end
  unsigned int secondary : 1;     // .SECONDARY: treated as intermediate but never removed
  unsigned int dontcare : 1;      // failing to make it is no error (optional makefiles, -include)
  unsigned int ignore_vpath : 1;  // the name found by directory search is dropped: remade as named
  unsigned int pat_searched : 1;  // pat_variables has been looked up
  unsigned int considered : 1;    // the goal loop's `considered` mark: looked at in this pass
  unsigned int no_diag : 1;       // updated as a don't-care: its "No rule" message is still owed
  unsigned int remade : 1;        // its recipe was started (or touched) in this run
  unsigned int deletion_reported : 1;  // "Deleting file" was printed for it
  unsigned int stat_ahead : 1;  // met by prefetch_statuses (its status may be kept ahead)
  unsigned int renamed_away : 1;       // merged into another record: file_rare's `renamed`
};

static_assert(sizeof(struct file) <= 112, "a file record fits in 112 bytes");

// What few records need (double-colon chains, merged records), kept out of line so
// that every other record is smaller: made on first use, zeroed, never freed.
struct file_rare {
  // In the table's record: last entry of its double-colon chain (null: the record).
  struct file *last;
  // On the first entry of a double-colon chain: the chain's time stamp before any
  // entry ran, which every entry compares against; MTIME_UNKNOWN until read.
  file_timestamp chain_mtime;
  // In the first entry of a double-colon chain: no entry before this one is still to
  // be updated (null: start at the first entry).  Lets each finished entry resume
  // the check of whether the whole chain is done instead of starting it over.
  struct file *dc_unfinished;
  struct file *renamed;  // the record that now stands for this one after a merge
};
// The out-of-line part of f, made on first use.
struct file_rare *file_rare_of(const struct file *f);
// The out-of-line part of f, or null when it was never made.
const struct file_rare *file_rare_if(const struct file *f);
// The record that now stands for f after merges (f when it was never merged).
inline struct file *followed_file(struct file *f) {
  while (f->renamed_away) f = file_rare_if(f)->renamed;
  return f;
}

// Links come from alloc_dep and go back through free_dep (core/misc.h): a link given
// to free() is a compile error.
void free(struct dep *d) = delete;

// The name of a link as printed: its own name, else its file's.
inline const char *dep_name(const struct dep *d) { return d->name ? d->name : d->file->name; }

extern struct hash_table files;
extern struct file *default_file;  // ".DEFAULT"
extern struct file *suffix_file;   // ".SUFFIXES"

// File table.
void init_hash_files(void);
// With on, look-ups answer most absent names without probing, which leaves them out
// of the table's statistics: for runs whose data base is not listed (-p).
void files_filter(bool on);
struct file *lookup_file(const char *name);
// lookup_file of a name that starts with neither "./" nor NUL, given its
// string_strong_hash.
struct file *lookup_file_tagged(const char *name, unsigned long tag);
struct file *enter_file(const char *name);
// The record of the interned name (the first of a double-colon chain), entered when there
// is none, in one probe of the table where lookup_file and enter_file take two.
struct file *lookup_or_enter_file(const char *name);
// Installs fn to be told the key of every record entered in the file table from now
// on (null to remove it).
void set_file_entered_hook(void (*fn)(const char *hname));
// Whether pred holds for any file record made so far, in the table or not (a record
// a rename or merge took out, a later double-colon entry), asked in the order of
// memory: a walk of the table visits the records scattered.
bool any_file_record(bool (*pred)(const struct file *));
void rehash_file(struct file *from_file, const char *to_hname);
void rename_file(struct file *from_file, const char *to_hname);
void set_command_state(struct file *file, enum cmd_state state);
// Enters ".DEFAULT" and records it as default_file.
void enter_default_file(void);
// Enters ".SUFFIXES" and records it as suffix_file.
void enter_suffix_file(void);

// Snapping prerequisites and second expansion.
extern int snapped_deps;
extern int all_secondary;
struct dep *split_prereqs(char *p);
struct dep *enter_prereqs(struct dep *d, const char *stem);
void expand_deps(struct file *f);
void snap_deps(void);
void set_intermediate(const void *item);
void reset_updating(const void *item);

// Time stamps.
file_timestamp file_timestamp_cons(const char *fname, time_t s, int ns);
file_timestamp file_timestamp_now(int *resolution);
void file_timestamp_sprintf(char *p, file_timestamp ts);

// Intermediate files and the listing.
void remove_intermediates(int sig);
void print_prereqs(const struct dep *deps);
void print_file(struct file *f);
void print_file_data_base(void);
void verify_file(const void *item);
void verify_file_data_base(void);
// Sets vars_epoch to 0 in every record ever made.
void clear_vars_epochs(void);
