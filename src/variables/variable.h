// Variable records, variable sets and scope chains. Assignments (assign.h), target- and
// pattern-specific variables (target_vars.h) and the recipe environment (environment.h)
// have headers of their own.
#pragma once

#include "core/hash.h"
#include "core/misc.h"

struct file;

// Where a definition came from; the numeric order is the precedence order.
enum variable_origin {
  o_default = 0,
  o_env = 1,
  o_file = 2,
  o_env_override = 3,
  o_command = 4,
  o_override = 5,
  o_automatic = 6,
  o_invalid = 7
};

enum variable_flavor {
  f_bogus = 0,
  f_simple = 1,
  f_recursive = 2,
  f_append = 3,
  f_conditional = 4
};

enum variable_export { v_export = 0, v_noexport = 1, v_ifset = 2, v_default = 3 };

// One defined name in one set.  (`export_` is the export setting: `export` is reserved in C++.)
struct variable {
  char *name;                  // owned, NUL-terminated
  int length;                  // strlen(name)
  char *value;                 // the text as stored: unexpanded when `recursive`
  struct floc fileinfo;        // where it was defined; no file for the environment or command line
  unsigned int recursive : 1;  // expanded at each reference (=, define) rather than when set
  unsigned int append : 1;     // target-specific += to be added to the outer value
  unsigned int conditional : 1;  // created by ?=
  unsigned int per_target : 1;   // a target- or pattern-specific definition
  unsigned int special : 1;      // .VARIABLES, .RECIPEPREFIX: reads and writes go through hooks
  unsigned int exportable : 1;   // the name can be an environment variable name
  unsigned int expanding : 1;    // being expanded now: a reference to itself is a loop
  unsigned int private_var : 1;  // `private`: not seen by the prerequisites' scopes
  unsigned int exp_count : 15;   // re-entries allowed while expanding (user function calls)
  enum variable_flavor flavor;   // the assignment that set it last (=, :=, +=, ?=)
  enum variable_origin origin;   // where the definition came from; decides overriding
  enum variable_export export_;  // export setting for recipes' environments
  // Bookkeeping that lets += grow `value` in place; it describes `value` only
  // while `value_alloc == value`.  Code that stores a new `value` directly
  // (not through define_variable_in_set) must set `value_alloc` to null.
  char *value_alloc;             // the buffer the two sizes below describe
  unsigned long value_length;    // strlen of that buffer's text
  unsigned long value_capacity;  // bytes allocated for it
};

struct variable_set {
  struct hash_table table;  // struct variable items, keyed by name and length
  // A pushed scope that has held nothing but numbered names ($0, $1, ...: the
  // arguments of a user function) since it was made.
  unsigned int args_only : 1;
};

// One link of a scope chain.
struct variable_set_list {
  struct variable_set_list *next;  // the enclosing scope; null after the global set
  struct variable_set *set;        // this scope's variables
  int next_is_parent;  // the following links are a parent's: private variables are hidden
  // While `set` is args_only: the nearest link further out that a look-up of
  // any other name must search (past the args-only links that follow this one,
  // none of which leads into a parent's scope), so that deeply nested function
  // calls do not make every look-up walk all their scopes.
  struct variable_set_list *skip;
};

extern struct variable_set global_variable_set;
extern struct variable_set_list global_setlist;
extern struct variable_set_list *current_variable_set_list;
extern char cmd_prefix;  // recipe-line prefix, TAB unless .RECIPEPREFIX says otherwise

// Sets and scopes.
// Creates the global set (before anything is defined).
void init_hash_global_variable_set(void);
// Sets up `ht` as a variable table (name/length keys) of round_up_2(size) slots.
void init_variable_table(struct hash_table *ht, unsigned long size);
// Defines or redefines the first `length` bytes of `name` in `set` (the global
// set when null) with a copy of `value`, unless a higher origin holds it.
struct variable *define_variable_in_set(const char *name, unsigned int length, const char *value,
                                        enum variable_origin origin, int recursive,
                                        struct variable_set *set, const struct floc *flocp);
// Removes the variable from `set` (global when null) if `origin` is high enough.
void undefine_variable_in_set(const char *name, unsigned int length, enum variable_origin origin,
                              struct variable_set *set);
// Adds a blank and `text` to the value of the live variable `v`, growing it in
// place; the origin rules and effects are those of redefining `v` in its set
// with the joined value.
struct variable *append_variable_value(struct variable *v, const char *text,
                                       enum variable_origin origin, const struct floc *flocp);
// Replaces the value of `v` by a copy of `value` (no origin check).
void set_variable_value(struct variable *v, const char *value);
// The variable visible through the current scope chain, or null.
struct variable *lookup_variable(const char *name, unsigned int length);
// The variable of that name in `set` alone, or null (no privacy or special rules).
struct variable *lookup_variable_in_set(const char *name, unsigned int length,
                                        const struct variable_set *set);
// The primary hash of a variable name in a set's table, for lookup_variable_in_set_hashed.
unsigned long variable_name_hash(const char *name, unsigned int length);
// lookup_variable_in_set for a name whose variable_name_hash is `hash`.
struct variable *lookup_variable_in_set_hashed(const char *name, unsigned int length,
                                               unsigned long hash, const struct variable_set *set);
// Frees the old values and variables kept alive while they were being expanded;
// called when no variable expansion is running.
void release_retired_values(void);
// Nonzero while variable records must outlive their removal (see hold_variable_records).
extern unsigned int variable_records_held;
// Applies the side effect of assigning a special variable (.RECIPEPREFIX).
struct variable *set_special_var(struct variable *v);
// A new link with an empty set, leading to the current chain (not made current).
struct variable_set_list *create_new_variable_set(void);
// Makes a new innermost scope current; returns the current chain.
struct variable_set_list *push_new_variable_scope(void);
// Removes the innermost scope and frees its variables.
void pop_variable_scope(void);
// Merges the chain `setlist1` into the one at *setlist0 (two files become one).
void merge_variable_set_lists(struct variable_set_list **setlist0,
                              struct variable_set_list *setlist1);
// Frees the link, its set and every variable in it.
void free_variable_set(struct variable_set_list *list);
// The variables sections of -p: the global set and the pattern-specific values.
void print_variable_data_base(void);
// Every variable of `set`, each line after the first prefixed, then its statistics.
void print_variable_set(struct variable_set *set, const char *prefix);
// The file's own variables, when it has any, inside its -p entry.
void print_file_variables(const struct file *file);

// Thin wrappers: the current chain's first set, the global set, a file's own set.
#define define_variable(n, l, v, o, r) \
  define_variable_in_set((n), (l), (v), (o), (r), current_variable_set_list->set, NILF)
#define define_variable_cname(n, v, o, r) \
  define_variable_in_set((n), (sizeof(n) - 1), (v), (o), (r), current_variable_set_list->set, NILF)
#define define_variable_loc(n, l, v, o, r, f) \
  define_variable_in_set((n), (l), (v), (o), (r), current_variable_set_list->set, (f))
#define define_variable_global(n, l, v, o, r, f) \
  define_variable_in_set((n), (l), (v), (o), (r), nullptr, (f))
#define define_variable_for_file(n, l, v, o, r, f) \
  define_variable_in_set((n), (l), (v), (o), (r), (f)->variables->set, NILF)
