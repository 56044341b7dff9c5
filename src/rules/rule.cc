// The ordered list of pattern rules: creation from makefiles, from suffix rules and from
// the built-in tables, replacement of identical rules, size limits and the -p listing.
#include "rules/rule.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "core/hash.h"
#include "core/misc.h"
#include "core/strcache.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "reader/nameseq.h"

struct rule *pattern_rules;
struct rule *last_pattern_rule;
unsigned int num_pattern_rules;
unsigned int max_pattern_targets;
unsigned int max_pattern_deps;
unsigned int max_pattern_dep_length;
unsigned int maxsuffix;
unsigned long pattern_rule_changes;

// True when two prerequisite names are the same (by pointer or by text).
static bool same_name(const char *a, const char *b) { return a == b || strcmp(a, b) == 0; }

// True when two prerequisite chains name the same files in the same order.
static bool same_deps(const struct dep *d1, const struct dep *d2) {
  for (; d1 != nullptr && d2 != nullptr; d1 = d1->next, d2 = d2->next)
    if (!same_name(dep_name(d1), dep_name(d2))) return false;
  return d1 == nullptr && d2 == nullptr;
}

// The listed rules whose targets are all one name, by that name and their
// prerequisite names.  A new rule of the same shape replaces or yields to the one
// listed, so each shape is listed once at most.
static struct hash_table rule_shapes;
static unsigned long rule_seq;

// The one name all targets of `r` share, or null when they differ.
static const char *single_target(const struct rule *r) {
  for (unsigned int i = 1; i < r->num; ++i)
    if (strcmp(r->targets[i], r->targets[0]) != 0) return nullptr;
  return r->num > 0 ? r->targets[0] : nullptr;
}

// FNV-1a over the shape's target and prerequisite names, each with its NUL.
static unsigned long shape_of(const struct rule *r) {
  unsigned long h = 14695981039346656037ul;
  auto mix = [&h](const char *s) {
    do h = (h ^ static_cast<unsigned char>(*s)) * 1099511628211ul;
    while (*s++ != '\0');
  };
  mix(r->targets[0]);
  for (const struct dep *d = r->deps; d != nullptr; d = d->next) mix(dep_name(d));
  return h;
}
// A final mix of a rule's `shape` with `seed`, so that the low bits that pick the slot
// depend on every byte; different seeds give the slot, the step and the tag.
static unsigned long shape_hash(const struct rule *r, unsigned long seed) {
  unsigned long h = r->shape ^ seed;
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdul;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ul;
  h ^= h >> 33;
  return h;
}
static unsigned long shape_hash_1(const void *r) {
  return shape_hash(static_cast<const struct rule *>(r), 0);
}
static unsigned long shape_hash_2(const void *r) {
  return shape_hash(static_cast<const struct rule *>(r), 0x9e3779b97f4a7c15ul) >> 7;
}
static unsigned long shape_tag(const void *r) {
  return shape_hash(static_cast<const struct rule *>(r), 0x2545f4914f6cdd1dul);
}
static int shape_compare(const void *x, const void *y) {
  const struct rule *a = static_cast<const struct rule *>(x),
                    *b = static_cast<const struct rule *>(y);
  if (!same_name(a->targets[0], b->targets[0])) return 1;
  return same_deps(a->deps, b->deps) ? 0 : 1;
}

static void append_rule(struct rule *rule) {
  if (rule_shapes.ht_vec == nullptr) {
    hash_init(&rule_shapes, 256, shape_hash_1, shape_hash_2, shape_compare);
    hash_use_tags(&rule_shapes, shape_tag, true);
  }
  ++pattern_rule_changes;
  rule->next = nullptr;
  rule->prev = last_pattern_rule;
  rule->seq = ++rule_seq;
  rule->shape = shape_of(rule);
  if (single_target(rule) != nullptr) hash_insert(&rule_shapes, rule);
  if (pattern_rules == nullptr)
    pattern_rules = rule;
  else
    last_pattern_rule->next = rule;
  last_pattern_rule = rule;
}

void forget_pattern_rules(void) {
  pattern_rules = last_pattern_rule = nullptr;
  // The index would find the old rules as the earlier ones of a new rule's shape.
  if (rule_shapes.ht_vec != nullptr) hash_delete_items(&rule_shapes);
  ++pattern_rule_changes;
}

int new_pattern_rule(struct rule *rule, int override) {
  rule->in_use = 0;
  rule->terminal = 0;
  rule->next = nullptr;

  // The earliest listed rule all of whose targets are one of the new rule's targets,
  // with the same prerequisite names in the same order.
  struct rule *match = nullptr;
  if (rule_shapes.ht_vec != nullptr) {
    const char *target;
    struct rule probe = {};
    probe.num = 1;
    probe.targets = &target;
    probe.deps = rule->deps;
    for (unsigned int i = 0; i < rule->num; ++i) {
      target = rule->targets[i];
      probe.shape = shape_of(&probe);
      struct rule *r = static_cast<struct rule *>(hash_find_item(&rule_shapes, &probe));
      if (r != nullptr && (match == nullptr || r->seq < match->seq)) match = r;
    }
  }

  if (match != nullptr) {
    // An identical rule: a makefile's replaces it, a built-in or converted one is dropped.
    if (override) {
      freerule(match, match->prev);
      append_rule(rule);
      return 1;
    }
    freerule(rule, nullptr);
    return 0;
  }

  append_rule(rule);
  return 1;
}

struct rule *new_rule(unsigned int n) {
  // The pointer arrays first, then the lengths: each entry at its natural alignment.
  const size_t size = sizeof(struct rule) + 2 * n * sizeof(const char *) + n * sizeof(unsigned int);
  struct rule *r = static_cast<struct rule *>(xcalloc(size));
  r->num = static_cast<unsigned short>(n);
  r->targets = reinterpret_cast<const char **>(r + 1);
  r->suffixes = r->targets + n;
  r->lens = reinterpret_cast<unsigned int *>(r->suffixes + n);
  return r;
}

void create_pattern_rule(const char **targets, const char **target_percents, unsigned int n,
                         int terminal, struct dep *deps, struct commands *commands, int override) {
  struct rule *r = new_rule(n);
  r->cmds = commands;
  r->deps = deps;
  for (unsigned int i = 0; i < n; ++i) {
    if (target_percents[i] == nullptr) abort();
    r->targets[i] = targets[i];
    r->lens[i] = static_cast<unsigned int>(strlen(targets[i]));
    r->suffixes[i] = target_percents[i] + 1;
  }
  if (new_pattern_rule(r, override)) r->terminal = static_cast<char>(terminal);
}

void install_pattern_rule(struct pspec *p, int terminal) {
  struct rule *r = new_rule(1);

  r->targets[0] = strcache_add(p->target);
  r->lens[0] = static_cast<unsigned int>(strlen(r->targets[0]));
  const char *percent = find_percent_cached(&r->targets[0]);
  if (percent == nullptr) abort();
  r->suffixes[0] = percent + 1;

  char *text = xstrdup(p->dep);
  char *ptr = text;
  r->deps = PARSE_FILE_SEQ(&ptr, dep, 0, 0, 0);
  free(text);

  if (new_pattern_rule(r, 0)) {
    r->terminal = static_cast<char>(terminal);
    struct commands *cmds = static_cast<struct commands *>(xcalloc(sizeof(struct commands)));
    cmds->commands = xstrdup(p->commands);
    r->cmds = cmds;
  }
}

void freerule(struct rule *rule, struct rule *lastrule) {
  struct rule *next = rule->next;
  ++pattern_rule_changes;
  // A listed rule leaves the index and hands its predecessor to its successor.
  if (rule->seq != 0) {
    if (rule_shapes.ht_vec != nullptr && hash_find_item(&rule_shapes, rule) == rule)
      hash_delete(&rule_shapes, rule);
    if (next != nullptr) next->prev = lastrule;
  }

  if (pattern_rules == rule) {
    if (lastrule != nullptr) abort();
    pattern_rules = next;
  } else if (lastrule != nullptr) {
    lastrule->next = next;
  }
  if (last_pattern_rule == rule) last_pattern_rule = lastrule;

  free_dep_chain(rule->deps);
  free(rule);
}

void convert_suffix_rule(const char *target, const char *source, struct commands *cmds) {
  const char *names[1];
  const char *percents[1];

  if (target == nullptr) {
    names[0] = strcache_add("(%.o)");
    percents[0] = names[0] + 1;
  } else {
    names[0] = strcache_add(std::string("%").append(target).c_str());
    percents[0] = names[0];
  }

  struct dep *deps = nullptr;
  if (source != nullptr) {
    deps = alloc_dep();
    deps->name = strcache_add(std::string("%").append(source).c_str());
  }

  create_pattern_rule(names, percents, 1, 0, deps, cmds, 0);
}

void convert_to_pattern(void) {
  // Every pair of suffixes is tried: each suffix is measured once.
  std::vector<std::pair<const char *, size_t>> suffixes;
  maxsuffix = 0;
  for (struct dep *d = suffix_file->deps; d != nullptr; d = d->next) {
    const char *s = dep_name(d);
    const size_t len = strlen(s);
    suffixes.emplace_back(s, len);
    if (len > maxsuffix) maxsuffix = static_cast<unsigned int>(len);
  }

  // The name of a pair's rule: the first suffix, then the second.
  std::vector<char> rulename(2 * static_cast<size_t>(maxsuffix) + 1);
  for (const auto &[s1, len1] : suffixes) {
    // Makes file names ending in s1 count as matching a specific pattern.
    convert_suffix_rule(s1, nullptr, nullptr);

    struct file *f = lookup_file(s1);
    if (f != nullptr && f->cmds != nullptr) convert_suffix_rule("", s1, f->cmds);

    memcpy(rulename.data(), s1, len1);
    for (const auto &[s2, len2] : suffixes) {
      if (len2 == len1 && memcmp(s1, s2, len1) == 0) continue;
      memcpy(rulename.data() + len1, s2, len2 + 1);
      f = lookup_file(rulename.data());
      if (f == nullptr || f->cmds == nullptr) continue;
      if (strcmp(s2, ".a") == 0) convert_suffix_rule(nullptr, s1, f->cmds);
      convert_suffix_rule(s2, s1, f->cmds);
    }
  }
}

void count_implicit_rule_limits(void) {
  num_pattern_rules = max_pattern_targets = max_pattern_deps = max_pattern_dep_length = 0;
  for (struct rule *r = pattern_rules; r != nullptr; r = r->next) {
    ++num_pattern_rules;
    if (r->num > max_pattern_targets) max_pattern_targets = r->num;
    unsigned int ndeps = 0;
    for (struct dep *d = r->deps; d != nullptr; d = d->next) {
      unsigned int len = static_cast<unsigned int>(strlen(dep_name(d)));
      if (len > max_pattern_dep_length) max_pattern_dep_length = len;
      ++ndeps;
    }
    if (ndeps > max_pattern_deps) max_pattern_deps = ndeps;
  }
}

// One rule of the listing: targets, prerequisites, recipe.
static void print_rule(const struct rule *r) {
  for (unsigned int i = 0; i < r->num; ++i) {
    fputs(r->targets[i], stdout);
    putchar(i + 1 == r->num ? ':' : ' ');
  }
  if (r->terminal) putchar(':');
  print_prereqs(r->deps);
  if (r->cmds != nullptr) print_commands(r->cmds);
}

void print_rule_data_base(void) {
  puts(_("\n# Implicit Rules"));

  unsigned int rules = 0, terminal = 0;
  for (struct rule *r = pattern_rules; r != nullptr; r = r->next) {
    ++rules;
    putchar('\n');
    print_rule(r);
    if (r->terminal) ++terminal;
  }

  if (rules == 0) {
    puts(_("\n# No implicit rules."));
  } else {
    printf(_("\n# %u implicit rules, %u"), rules, terminal);
    printf(" (%.1f%%)", terminal * 100.0 / rules);
    puts(_(" terminal."));
  }

  if (num_pattern_rules != 0 && num_pattern_rules != rules)
    fatal(NILF, _("BUG: num_pattern_rules is wrong!  %u != %u"), num_pattern_rules, rules);
}
