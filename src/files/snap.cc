// Making prerequisite lists final after reading: second expansion of lists kept
// unexpanded, entering names as files, and the special targets that mark files.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/hash.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "reader/nameseq.h"
#include "reader/rule_record.h"
#include "variables/environment.h"
#include "variables/expand.h"
#include "variables/target_vars.h"
#include "variables/variable.h"

int snapped_deps = 0;
int all_secondary = 0;

struct dep *split_prereqs(char *p) {
  struct dep *new_deps = PARSE_FILE_SEQ(&p, dep, '|', nullptr, 0);
  if (*p != '|') return new_deps;

  ++p;
  struct dep *order_only = PARSE_FILE_SEQ(&p, dep, 0, nullptr, 0);
  for (struct dep *d = order_only; d != nullptr; d = d->next) d->ignore_mtime = 1;
  if (new_deps == nullptr) return order_only;
  struct dep *last = new_deps;
  while (last->next != nullptr) last = last->next;
  last->next = order_only;
  return new_deps;
}

// Applies a static-pattern stem to every link; drops links whose name ends up empty.
static struct dep *apply_stem(struct dep *chain, const char *stem) {
  struct dep **dp = &chain;
  while (*dp != nullptr) {
    struct dep *d = *dp;
    std::string name(d->name);
    char *percent = find_percent(name.data());
    if (percent != nullptr) {
      // find_percent may have removed quoting backslashes: re-read the length.
      name.resize(strlen(name.c_str()));
      size_t at = static_cast<size_t>(percent - name.data());
      name.replace(at, 1, stem);
      if (name.empty()) {
        *dp = d->next;
        free_dep(d);
        continue;
      }
      d->name = strcache_add(name.c_str());
    }
    dp = &d->next;
  }
  return chain;
}

struct dep *enter_prereqs(struct dep *d, const char *stem) {
  if (d == nullptr) return nullptr;
  if (stem != nullptr) d = apply_stem(d, stem);

  for (struct dep *d1 = d; d1 != nullptr; d1 = d1->next) {
    if (d1->need_2nd_expansion) continue;
    d1->file = lookup_file(d1->name);
    if (d1->file == nullptr) d1->file = enter_file(strcache_add(d1->name));
    d1->staticpattern = 0;
    d1->name = nullptr;
  }
  return d;
}

// Replaces every % of a static-pattern text by $* so the expansion sees the stem.
static char *percent_to_stem_var(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '%')
      out += "$*";
    else
      out += *p;
  }
  return xstrdup(out.c_str());
}

void expand_deps(struct file *f) {
  const char *file_stem = f->stem;
  int initialized = 0;
  f->updating = 0;

  struct dep **dp = &f->deps;
  while (*dp != nullptr) {
    struct dep *d = *dp;
    if (d->name == nullptr || !d->need_2nd_expansion) {
      dp = &d->next;
      continue;
    }

    if (d->staticpattern) {
      char *text = percent_to_stem_var(d->name);
      free(const_cast<char *>(d->name));
      d->name = text;
      d->staticpattern = 0;
    }
    if (!initialized) {
      initialize_file_variables(f, 0);
      initialized = 1;
    }
    if (d->stem != nullptr) f->stem = d->stem;
    set_file_variables(f);
    // The result lives in the shared expansion buffer: keep a copy to parse.
    char *expanded = xstrdup(variable_expand_for_file(d->name, f));
    if (d->stem != nullptr) f->stem = file_stem;
    free(const_cast<char *>(d->name));
    d->name = nullptr;

    struct dep *new_deps = enter_prereqs(split_prereqs(expanded), d->stem);
    free(expanded);

    struct dep *next = d->next;
    free_dep(d);
    if (new_deps == nullptr) {
      *dp = next;
      continue;
    }
    // The new links take the old one's place; the walk goes on after them.
    *dp = new_deps;
    struct dep *last = new_deps;
    while (last->next != nullptr) last = last->next;
    last->next = next;
    dp = &last->next;
  }
}

void set_intermediate(const void *item) {
  static_cast<struct file *>(const_cast<void *>(item))->intermediate = 1;
}

void reset_updating(const void *item) {
  static_cast<struct file *>(const_cast<void *>(item))->updating = 0;
}

// Second expansion of every list that awaits it; .SUFFIXES goes first.
static void expand_all_deps(void) {
  void **snapshot = hash_dump(&files, nullptr, nullptr);
  struct file *suffixes = lookup_file(".SUFFIXES");
  for (struct file *f = suffixes; f != nullptr; f = f->prev) expand_deps(f);
  for (void **fp = snapshot; *fp != nullptr; ++fp) {
    struct file *head = static_cast<struct file *>(*fp);
    if (suffixes != nullptr && strcmp(head->name, suffixes->name) == 0) continue;
    for (struct file *f = head; f != nullptr; f = f->prev) expand_deps(f);
  }
  free(snapshot);
}

// Calls mark on the file (and later double-colon entries) of every prerequisite
// of every entry of the special target's chain.
static void mark_prereqs(struct file *special, void (*mark)(struct file *)) {
  for (struct file *f = special; f != nullptr; f = f->prev)
    for (struct dep *d = f->deps; d != nullptr; d = d->next)
      for (struct file *f2 = d->file; f2 != nullptr; f2 = f2->prev) mark(f2);
}

// Calls mark on every prerequisite file of the table record alone.
static void mark_own_prereqs(struct file *special, void (*mark)(struct file *)) {
  for (struct dep *d = special->deps; d != nullptr; d = d->next)
    for (struct file *f2 = d->file; f2 != nullptr; f2 = f2->prev) mark(f2);
}

static void mark_precious(struct file *f) { f->precious = 1; }
static void mark_low_resolution(struct file *f) { f->low_resolution_time = 1; }
static void mark_phony(struct file *f) {
  f->phony = 1;
  f->is_target = 1;
  f->last_mtime = f->mtime_before_update = MTIME_NONEXISTENT;
}
static void mark_intermediate(struct file *f) { f->intermediate = 1; }
static void mark_secondary(struct file *f) { f->secondary = f->intermediate = 1; }
static void mark_noerror(struct file *f) { f->command_flags |= RECIPE_NOERROR; }
static void mark_silent(struct file *f) { f->command_flags |= RECIPE_SILENT; }

// The special target's table record when it was the target of a rule.
static struct file *special_target(const char *name) {
  struct file *f = lookup_file(name);
  return f != nullptr && f->is_target ? f : nullptr;
}

void snap_deps(void) {
  snapped_deps = 1;

  if (second_expansion)
    expand_all_deps();
  else
    hash_map(&files, reset_updating);

  mark_prereqs(lookup_file(".PRECIOUS"), mark_precious);
  mark_prereqs(lookup_file(".LOW_RESOLUTION_TIME"), mark_low_resolution);
  mark_prereqs(lookup_file(".PHONY"), mark_phony);
  mark_prereqs(lookup_file(".INTERMEDIATE"), mark_intermediate);

  for (struct file *f = lookup_file(".SECONDARY"); f != nullptr; f = f->prev) {
    if (f->deps != nullptr) {
      for (struct dep *d = f->deps; d != nullptr; d = d->next)
        for (struct file *f2 = d->file; f2 != nullptr; f2 = f2->prev) mark_secondary(f2);
    } else {
      all_secondary = 1;
      hash_map(&files, set_intermediate);
    }
  }

  if (special_target(".EXPORT_ALL_VARIABLES") != nullptr) set_export_all_variables(1);

  if (struct file *f = special_target(".IGNORE")) {
    if (f->deps == nullptr)
      ignore_all_errors();
    else
      mark_own_prereqs(f, mark_noerror);
  }

  if (struct file *f = special_target(".SILENT")) {
    if (f->deps == nullptr)
      silence_all_recipes();
    else
      mark_own_prereqs(f, mark_silent);
  }

  if (special_target(".NOTPARALLEL") != nullptr) forbid_parallel_jobs();
}
