// The ordered list of pattern rules; conversion of suffix rules; implicit rule search.
#pragma once

struct dep;
struct commands;
struct file;

// A pattern rule; its three arrays of `num` entries follow the record in the same
// allocation (see new_rule), so that a walk over the list reads one place per rule.
struct rule {
  struct rule *next;
  const char **targets;   // target patterns, each with one %
  unsigned int *lens;     // strlen of each target
  const char **suffixes;  // for each target, the text after its %
  struct dep *deps;       // prerequisite patterns (by name, not entered)
  struct commands *cmds;  // the recipe, shared by all targets
  unsigned short num;     // number of targets
  char terminal;          // written with ::
  char in_use;            // being examined by a nested search
  struct rule *prev;      // the rule before it in the list, null for the head
  unsigned long seq;      // when it was appended to the list (later ones are larger)
  // Once listed: the hash of its first target and its prerequisite names, from which
  // the index of rules by shape takes its slot, step and tag.
  unsigned long shape;
};

// A zeroed rule of n targets, its arrays in the same allocation; freerule releases it.
struct rule *new_rule(unsigned int n);

// A built-in pattern rule: target, prerequisites, recipe text.
struct pspec {
  const char *target, *dep, *commands;
};

extern struct rule *pattern_rules;
extern struct rule *last_pattern_rule;
extern unsigned int num_pattern_rules;
extern unsigned int max_pattern_targets;
extern unsigned int max_pattern_deps;
extern unsigned int max_pattern_dep_length;
extern unsigned int maxsuffix;
// Counts every change to the list of pattern rules, so that indexes built over
// it know when to rebuild.
extern unsigned long pattern_rule_changes;

void create_pattern_rule(const char **targets, const char **target_percents, unsigned int n,
                         int terminal, struct dep *deps, struct commands *commands, int override);
void install_pattern_rule(struct pspec *p, int terminal);
int new_pattern_rule(struct rule *rule, int override);
void freerule(struct rule *rule, struct rule *lastrule);
// Starts an empty list of pattern rules, leaving the old rules where they are (for
// tests, which keep them reachable themselves).
void forget_pattern_rules(void);
void convert_suffix_rule(const char *target, const char *source, struct commands *cmds);
void convert_to_pattern(void);
void count_implicit_rule_limits(void);
void print_rule_data_base(void);

// Implicit rule search: nonzero when a rule was found for `file`.
int try_implicit_rule(struct file *file, unsigned int depth);
int pattern_search(struct file *file, int archive, unsigned int depth, unsigned int recursions);
int stemlen_compare(const void *v1, const void *v2);
const char *get_next_word(const char *buffer, unsigned int *length);

// Built-in suffixes, rules and variables.
void set_default_suffixes(void);
void install_default_suffix_rules(void);
void install_default_implicit_rules(void);
void define_default_variables(void);
