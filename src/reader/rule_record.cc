// Recording a complete rule: ordinary, multi-target, double-colon and static pattern
// rules become file records with prerequisite links and a shared recipe; targets with
// `%` become a pattern rule.
#include "reader/rule_record.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "core/misc.h"
#include "core/strcache.h"
#include "files/file.h"
#include "functions/function.h"
#include "jobs/commands.h"
#include "reader/nameseq.h"
#include "rules/rule.h"
#include "variables/expand.h"
#include "variables/variable.h"

int posix_pedantic = 0;
int one_shell = 0;
int second_expansion = 0;

// The recipe record for `commands_idx` bytes of text, or null when there is none.
static struct commands *make_commands(const struct floc *flocp, unsigned int cmds_started,
                                      const char *text, unsigned int commands_idx) {
  if (commands_idx == 0) return nullptr;
  struct commands *cmds = static_cast<struct commands *>(xcalloc(sizeof *cmds));
  cmds->fileinfo.filenm = flocp->filenm;
  cmds->fileinfo.lineno = cmds_started;
  cmds->commands = xstrndup(text, commands_idx);
  return cmds;
}

// The rule's prerequisite chain from `depstr` (split in place, not kept).
static struct dep *make_prereqs(char *depstr, bool static_pattern, bool pattern_rule) {
  if (depstr == nullptr) return nullptr;
  if (second_expansion && strchr(depstr, '$') != nullptr) {
    // Kept whole for the second expansion, which splits it later.
    struct dep *d = alloc_dep();
    d->name = xstrdup(depstr);
    d->need_2nd_expansion = 1;
    d->staticpattern = static_pattern;
    return d;
  }
  struct dep *deps = split_prereqs(depstr);
  if (!static_pattern && !pattern_rule) deps = enter_prereqs(deps, nullptr);
  return deps;
}

// Hands a rule whose targets all contain `%` to the pattern rule table.
static void record_pattern_rule(struct nameseq *filenames, const char *first_percent,
                                struct dep *deps, struct commands *cmds, int two_colon,
                                const struct floc *flocp) {
  std::vector<const char *> names;
  std::vector<const char *> percents;
  for (struct nameseq *ns = filenames; ns != nullptr; ns = ns->next) {
    const char *pct = ns == filenames ? first_percent : find_percent_cached(&ns->name);
    if (pct == nullptr) fatal(flocp, _("mixed implicit and normal rules"));
    names.push_back(ns->name);
    percents.push_back(pct);
  }
  free_ns_chain(filenames);
  create_pattern_rule(names.data(), percents.data(), static_cast<unsigned int>(names.size()),
                      two_colon, deps, cmds, 1);
}

// Special targets that take effect as soon as they are named in a rule.
static void note_special_target(const char *name) {
  if (name[0] != '.') return;
  if (strcmp(name, ".POSIX") == 0) {
    posix_pedantic = 1;
    define_variable_cname(".SHELLFLAGS", "-ec", o_default, 0);
  } else if (strcmp(name, ".SECONDEXPANSION") == 0) {
    second_expansion = 1;
  } else if (strcmp(name, ".ONESHELL") == 0) {
    one_shell = 1;
  }
}

// Recipes taken away from a file by a later rule.  Other targets of the same rule may
// still use one, and nothing counts its users, so they are kept, not freed.
// (A plain array: it must outlive the static destructors run at exit.)
static struct commands **displaced_recipes;
static size_t displaced_count, displaced_size;

// Replaces the file's recipe, keeping the old one reachable.
static void set_recipe(struct file *f, struct commands *cmds) {
  if (f->cmds != nullptr && f->cmds != cmds) {
    if (displaced_count == displaced_size) {
      displaced_size = displaced_size ? displaced_size * 2 : 16;
      displaced_recipes = static_cast<struct commands **>(
          xrealloc(displaced_recipes, displaced_size * sizeof *displaced_recipes));
    }
    displaced_recipes[displaced_count++] = f->cmds;
  }
  f->cmds = cmds;
}

// The file record for a single-colon rule target, with the recipe attached.
static struct file *enter_single_colon(const char *name, struct commands *cmds,
                                       struct dep *this_deps, const struct floc *flocp) {
  struct file *f = enter_file(name);
  if (f->double_colon != nullptr)
    fatal(flocp, _("target file `%s' has both : and :: entries"), f->name);
  if (cmds != nullptr && cmds == f->cmds) {
    error(flocp, _("target `%s' given more than once in the same rule."), f->name);
  } else if (cmds != nullptr && f->cmds != nullptr && f->is_target) {
    error(&cmds->fileinfo, _("warning: overriding recipe for target `%s'"), f->name);
    error(&f->cmds->fileinfo, _("warning: ignoring old recipe for target `%s'"), f->name);
  }
  if (this_deps == nullptr && cmds == nullptr && strcmp(f->name, ".DEFAULT") == 0)
    set_recipe(f, nullptr);
  if (cmds != nullptr) set_recipe(f, cmds);
  if (this_deps == nullptr && strcmp(f->name, ".SUFFIXES") == 0) {
    free_dep_chain(f->deps);
    f->deps = nullptr;
    forget_deps_tail(f);
  }
  return f;
}

// A new entry of the double-colon chain of `name`, with the recipe attached.
static struct file *enter_double_colon(const char *name, struct commands *cmds,
                                       const struct floc *flocp) {
  struct file *existing = lookup_file(name);
  if (existing != nullptr && existing->is_target && existing->double_colon == nullptr)
    fatal(flocp, _("target file `%s' has both : and :: entries"), existing->name);
  struct file *f = enter_file(name);
  if (f->double_colon == nullptr) f->double_colon = f;
  f->cmds = cmds;
  return f;
}

// The stem of `name` under the static pattern, interned.
static const char *static_stem(const char *name, const char *pattern, const char *pattern_percent) {
  static const char percent[] = "%";
  char *o = patsubst_expand_pat(initialize_variable_output(), name, pattern, percent,
                                pattern_percent + 1, percent + 1);
  variable_buffer_output(o, "", 1);
  return strcache_add(variable_buffer);
}

// The last link of a chain.
static struct dep *chain_end(struct dep *d) {
  while (d->next != nullptr) d = d->next;
  return d;
}

// For the files whose prerequisites were appended lately, a link at or before the end
// of the list, so that appending a rule's prerequisites costs the new links only,
// however many lines named the target before.  Kept here rather than in every file
// record (only reading appends): a table indexed by the record's address, where a
// file that lost its slot to another is walked from its first link.  The table grows
// with the file table, so that a small run (a sub-make of a recursive build) touches
// one page of it; growing forgets the hints, each file then walks its list once.
namespace {
struct tail_hint {
  const struct file *file;
  struct dep *tail;
};
}  // namespace
static const unsigned TAIL_HINT_MIN_BITS = 8, TAIL_HINT_MAX_BITS = 12;
static struct tail_hint *tail_hints;  // 1 << tail_hint_bits entries, or none yet
static unsigned tail_hint_bits;

static struct tail_hint &tail_hint_slot(const struct file *f) {
  if (tail_hints == nullptr ||
      (tail_hint_bits < TAIL_HINT_MAX_BITS && files.ht_fill > (2ul << tail_hint_bits))) {
    unsigned bits = tail_hints == nullptr ? TAIL_HINT_MIN_BITS : tail_hint_bits + 2;
    if (bits > TAIL_HINT_MAX_BITS) bits = TAIL_HINT_MAX_BITS;
    free(tail_hints);
    tail_hints = static_cast<struct tail_hint *>(xcalloc(sizeof(struct tail_hint) << bits));
    tail_hint_bits = bits;
  }
  return tail_hints[(reinterpret_cast<uintptr_t>(f) * 0x9E3779B97F4A7C15ull) >>
                    (64 - tail_hint_bits)];
}

// A link at or before the end of f's list (its first link when none is known).
static struct dep *deps_tail(const struct file *f) {
  const struct tail_hint &h = tail_hint_slot(f);
  return h.file == f ? h.tail : f->deps;
}

static void set_deps_tail(const struct file *f, struct dep *tail) {
  tail_hint_slot(f) = {f, tail};
}

void forget_deps_tail(const struct file *f) {
  struct tail_hint &h = tail_hint_slot(f);
  if (h.file == f) h = {nullptr, nullptr};
}

// Links `this_deps` into the file's list: in front when the rule has a recipe.
static void attach_prereqs(struct file *f, struct dep *this_deps, bool has_recipe) {
  if (this_deps == nullptr) return;
  if (f->deps == nullptr) {
    f->deps = this_deps;
    set_deps_tail(f, chain_end(this_deps));
    return;
  }
  if (has_recipe) {
    struct dep *last = chain_end(this_deps);
    last->next = f->deps;
    f->deps = this_deps;
    if (tail_hint_slot(f).file != f) set_deps_tail(f, last);
  } else {
    struct dep *last = chain_end(deps_tail(f));
    last->next = this_deps;
    set_deps_tail(f, chain_end(this_deps));
  }
}

void record_files(struct nameseq *filenames, const char *pattern, const char *pattern_percent,
                  char *depstr, unsigned int cmds_started, char *commands,
                  unsigned int commands_idx, int two_colon, const struct floc *flocp) {
  if (snapped_deps) fatal(flocp, _("prerequisites cannot be defined in recipes"));

  const char *implicit_percent = find_percent_cached(&filenames->name);
  struct commands *cmds = make_commands(flocp, cmds_started, commands, commands_idx);
  struct dep *deps = make_prereqs(depstr, pattern != nullptr, implicit_percent != nullptr);

  if (implicit_percent != nullptr) {
    if (pattern != nullptr) fatal(flocp, _("mixed implicit and static pattern rules"));
    record_pattern_rule(filenames, implicit_percent, deps, cmds, two_colon, flocp);
    return;
  }

  bool deps_used = false;
  for (struct nameseq *ns = filenames, *next; ns != nullptr; ns = next) {
    next = ns->next;
    if (ns != filenames && find_percent_cached(&ns->name) != nullptr)
      fatal(flocp, _("mixed implicit and normal rules"));
    const char *name = ns->name;
    note_special_target(name);

    // Every target gets its own chain; the last one takes the original.
    struct dep *this_deps = nullptr;
    if (pattern != nullptr && !pattern_matches(pattern, pattern_percent, name)) {
      error(flocp, _("target `%s' doesn't match the target pattern"), name);
    } else if (deps != nullptr) {
      this_deps = next == nullptr ? deps : copy_dep_chain(deps);
      if (next == nullptr) deps_used = true;
    }

    struct file *f = two_colon ? enter_double_colon(name, cmds, flocp)
                               : enter_single_colon(name, cmds, this_deps, flocp);
    f->is_target = 1;

    if (pattern != nullptr) {
      f->stem = static_stem(f->name, pattern, pattern_percent);
      if (this_deps != nullptr) {
        if (this_deps->need_2nd_expansion)
          this_deps->stem = f->stem;
        else
          this_deps = enter_prereqs(this_deps, f->stem);
      }
    }
    attach_prereqs(f, this_deps, cmds != nullptr);
    free(ns);
  }
  if (!deps_used) {
    for (struct dep *d = deps; d != nullptr; d = d->next)
      if (d->need_2nd_expansion) free(const_cast<char *>(d->name));
    free_dep_chain(deps);
  }
}
