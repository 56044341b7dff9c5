// The values of the command-line switches, as the switch table in driver/options.cc
// stores them (also when they come from MAKEFLAGS), and the few named changes other
// modules make to them.
#pragma once

// A growable list of strings, null-terminated after the last entry.
struct stringlist {
  const char **list;
  unsigned int idx;  // number of entries
  unsigned int max;  // allocated entries
};

extern int always_make_set;                    // -B as given
extern int always_make_flag;                   // -B in effect (off while makefiles are remade after
                                               // a re-execution)
extern int debug_flag;                         // -d
extern struct stringlist *db_flags;            // --debug words
extern int env_overrides;                      // -e: the environment overrides makefile values
extern int print_usage_flag;                   // -h
extern int ignore_errors_flag;                 // -i, or .IGNORE without prerequisites
extern unsigned int job_slots;                 // -j N; 0 means no limit
extern unsigned int default_job_slots;         // job_slots without -j; never written to MAKEFLAGS
extern unsigned int inf_jobs;                  // what -j without a number stores: no limit
extern struct stringlist *jobserver_fds;       // --jobserver-fds
extern int keep_going_flag;                    // -k (-S clears it)
extern int default_keep_going_flag;            // the value written to MAKEFLAGS as "no -k"
extern double max_load_average;                // -l N; negative means no limit
extern double default_load_average;            // the value written to MAKEFLAGS as "no -l"
extern int check_symlink_flag;                 // -L: a symbolic link counts with its target's time
extern int just_print_flag;                    // -n
extern int print_data_base_flag;               // -p
extern int question_flag;                      // -q
extern int no_builtin_rules_flag;              // -r
extern int no_builtin_variables_flag;          // -R
extern int silent_flag;                        // -s, or .SILENT without prerequisites
extern int touch_flag;                         // -t
extern int print_version_flag;                 // -v
extern struct stringlist *verbosity_flags;     // --verbosity words (accepted, unused)
extern int print_directory_flag;               // -w, or implied by -C and sub-makes
extern int inhibit_print_directory_flag;       // --no-print-directory
extern int warn_undefined_variables_flag;      // --warn-undefined-variables
extern int explain_flag;                       // --explain: say why each recipe runs
extern struct stringlist *output_sync_option;  // -O/--output-sync types given, last wins
// The -I list is `include_dirs_switch`: `include_directories` is the reader's search path.
extern struct stringlist *makefiles, *directories, *include_dirs_switch, *old_files, *new_files,
    *eval_strings;  // -f, -C, -I, -o, -W, --eval, in order given
// Extensions: --timings=FILE, --compile-commands[=FILE], and the build record they share
// with sub-makes ("PID:PATH", set by the make that made the record).
extern struct stringlist *timings_files, *compile_commands_files, *build_record_switch;

// Adds value to the build-record switch, so that MAKEFLAGS passes it on.
void set_build_record_switch(const char *value);
// .IGNORE without prerequisites: every recipe line runs as if led by "-".
void ignore_all_errors(void);
// .SILENT without prerequisites: no recipe line is echoed.
void silence_all_recipes(void);

// The switches that say how a target is updated: -t, -q and -n.
struct update_mode {
  int touch, question, just_print;
};
// The update switches in effect.
struct update_mode current_update_mode(void);
// Puts mode into effect.
void set_update_mode(struct update_mode mode);
