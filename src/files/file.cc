// The file table: one record per file name, looked up with name normalisation,
// double-colon chains, and the rehashing and merging of records under new names.
#include "files/file.h"

#include <stdlib.h>
#include <string.h>

#include <unordered_map>
#include <vector>


#include "core/hash.h"
#include "core/misc.h"
#include "core/strcache.h"
#include "jobs/commands.h"
#include "variables/variable.h"

struct hash_table files;
struct file *suffix_file;
struct file *default_file = nullptr;
static void (*file_entered_hook)(const char *hname);

void set_file_entered_hook(void (*fn)(const char *hname)) { file_entered_hook = fn; }

void enter_default_file(void) { default_file = enter_file(strcache_add(".DEFAULT")); }

void enter_suffix_file(void) { suffix_file = enter_file(strcache_add(".SUFFIXES")); }

// Primary hash of a record's key.
static unsigned long file_hash_1(const void *key) {
  return strcache_hash_1(static_cast<const struct file *>(key)->hname);
}

// Secondary hash of a record's key.
static unsigned long file_hash_2(const void *key) {
  return strcache_hash_2(static_cast<const struct file *>(key)->hname);
}

// 0 when the two records have equal keys (same pointer, else same text).
static int file_hash_cmp(const void *x, const void *y) {
  const char *a = static_cast<const struct file *>(x)->hname;
  const char *b = static_cast<const struct file *>(y)->hname;
  return a == b ? 0 : strcmp(a, b);
}

// Tag of a record's key, which tells apart the names that the string hash piles up.
static unsigned long file_hash_tag(const void *key) {
  return strcache_hash_tag(static_cast<const struct file *>(key)->hname);
}

void init_hash_files(void) {
  hash_init(&files, 1000, file_hash_1, file_hash_2, file_hash_cmp);
  // Numbered names (obj1.o ... obj99999.o) share long probe paths: the tags keep
  // each probe from loading the records it passes.  The filter, which would leave
  // look-ups out of the statistics that -p lists, comes with files_filter.
  hash_use_tags(&files, file_hash_tag, false);
}

void files_filter(bool on) {
  if (on)
    hash_add_filter(&files);
  else
    hash_drop_filter(&files);
}

// The table slot for a key given as text.
static void **file_slot(const char *hname) {
  struct file key;
  key.hname = hname;
  return hash_find_slot(&files, &key);
}

struct file *lookup_file(const char *name) {
  // "./foo", "././foo" and ".//foo" all name "foo"; "./" and ".//" name "./".
  while (name[0] == '.' && name[1] == '/' && name[2] != '\0') {
    name += 2;
    while (*name == '/') ++name;
  }
  if (*name == '\0') name = "./";
  // hash_find_item rather than a slot: most names asked about by implicit rule
  // search are absent, and the table's filter answers those without probing.
  struct file key;
  key.hname = name;
  return static_cast<struct file *>(hash_find_item(&files, &key));
}

struct file *lookup_file_tagged(const char *name, unsigned long tag) {
  struct file key;
  key.hname = name;
  return static_cast<struct file *>(hash_find_item_tagged(&files, &key, tag));
}

// File records live for the whole run, from a pool: side by side in the order they
// were made, each zeroed as it is handed out (a sub-make of a recursive build enters a
// few dozen files and touches only their memory).
static struct record_pool file_pool = {sizeof(struct file), 256, nullptr, 0, nullptr, 0};

static struct file *new_file_record(void) {
  struct file *f = static_cast<struct file *>(pool_take(&file_pool));
  memset(static_cast<void *>(f), 0, sizeof *f);
  return f;
}

// The out-of-line parts, by record: few records have one.
static std::unordered_map<const struct file *, struct file_rare> *rare_parts = nullptr;

struct file_rare *file_rare_of(const struct file *f) {
  if (rare_parts == nullptr)  // never destroyed: records live until the program ends
    rare_parts = new std::unordered_map<const struct file *, struct file_rare>;
  return &(*rare_parts)[f];
}

const struct file_rare *file_rare_if(const struct file *f) {
  if (rare_parts == nullptr) return nullptr;
  auto it = rare_parts->find(f);
  return it != rare_parts->end() ? &it->second : nullptr;
}

void clear_vars_epochs(void) {
  pool_any(
      &file_pool,
      [](void *f, void *) {
        static_cast<struct file *>(f)->vars_epoch = 0;
        return false;
      },
      nullptr);
}

struct file *lookup_or_enter_file(const char *name) {
  if (name[0] == '.' && name[1] == '/') {
    struct file *f = lookup_file(name);
    return f != nullptr ? f : enter_file(name);
  }
  void **slot = file_slot(name);
  struct file *f = static_cast<struct file *>(*slot);
  if (!HASH_VACANT(f)) return f;
  f = new_file_record();
  f->name = f->hname = name;
  f->update_status = -1;
  hash_insert_at(&files, f, slot);
  if (file_entered_hook != nullptr) file_entered_hook(name);
  return f;
}

bool any_file_record(bool (*pred)(const struct file *)) {
  return pool_any(
      &file_pool,
      [](void *f, void *p) {
        return (*static_cast<bool (**)(const struct file *)>(p))(static_cast<struct file *>(f));
      },
      &pred);
}

struct file *enter_file(const char *name) {
  void **slot = file_slot(name);
  struct file *f = static_cast<struct file *>(*slot);
  if (!HASH_VACANT(f) && !f->double_colon) return f;

  struct file *new_file = new_file_record();
  new_file->name = new_file->hname = name;
  new_file->update_status = -1;

  if (HASH_VACANT(f)) {
    hash_insert_at(&files, new_file, slot);
    if (file_entered_hook != nullptr) file_entered_hook(name);
  } else {
    // Another double-colon rule for the name: append to the chain.
    new_file->double_colon = f;
    struct file_rare *r = file_rare_of(f);
    (r->last != nullptr ? r->last : f)->prev = new_file;
    r->last = new_file;
  }
  return new_file;
}

// Reports two different recipes for what turned out to be one file.
static void report_recipe_conflict(const struct file *from_file, const struct file *to_file,
                                   const char *to_hname) {
  const floc *flocp = &from_file->cmds->fileinfo;
  if (to_file->cmds->fileinfo.filenm != nullptr)
    error(flocp, _("Recipe was specified for file `%s' at %s:%lu,"), from_file->name,
          to_file->cmds->fileinfo.filenm, to_file->cmds->fileinfo.lineno);
  else
    error(flocp, _("Recipe for file `%s' was found by implicit rule search,"), from_file->name);
  error(flocp, _("but `%s' is now considered the same file as `%s'."), from_file->name, to_hname);
  error(flocp, _("Recipe for `%s' will be ignored in favor of the one for `%s'."), to_hname,
        from_file->name);
}

// Folds from_file into to_file, which already holds the key to_hname.
static void merge_file(struct file *from_file, struct file *to_file, const char *to_hname) {
  if (from_file->cmds != nullptr) {
    if (to_file->cmds == nullptr) {
      to_file->cmds = from_file->cmds;
    } else if (from_file->cmds != to_file->cmds) {
      report_recipe_conflict(from_file, to_file, to_hname);
      // The diagnostic says the moved record's recipe wins: make it so. The
      // other one may be shared by further targets and lives on.
      static auto *displaced = new std::vector<struct commands *>;  // never destroyed
      displaced->push_back(to_file->cmds);
      to_file->cmds = from_file->cmds;
    }
  }

  if (to_file->deps == nullptr) {
    to_file->deps = from_file->deps;
  } else {
    struct dep *d = to_file->deps;
    while (d->next != nullptr) d = d->next;
    d->next = from_file->deps;
  }

  merge_variable_set_lists(&to_file->variables, from_file->variables);

  if (to_file->double_colon && from_file->is_target && !from_file->double_colon)
    fatal(NILF, _("can't rename single-colon `%s' to double-colon `%s'"), from_file->name,
          to_hname);
  if (!to_file->double_colon && from_file->double_colon) {
    if (to_file->is_target)
      fatal(NILF, _("can't rename double-colon `%s' to single-colon `%s'"), from_file->name,
            to_hname);
    to_file->double_colon = from_file->double_colon;
  }

  if (from_file->last_mtime > to_file->last_mtime) to_file->last_mtime = from_file->last_mtime;
  to_file->mtime_before_update = from_file->mtime_before_update;

  to_file->precious |= from_file->precious;
  to_file->tried_implicit |= from_file->tried_implicit;
  to_file->updating |= from_file->updating;
  to_file->updated |= from_file->updated;
  to_file->is_target |= from_file->is_target;
  to_file->cmd_target |= from_file->cmd_target;
  to_file->phony |= from_file->phony;
  to_file->ignore_vpath |= from_file->ignore_vpath;

  file_rare_of(from_file)->renamed = to_file;
  from_file->renamed_away = 1;
}

void rehash_file(struct file *from_file, const char *to_hname) {
  if (from_file->hname == to_hname || strcmp(from_file->hname, to_hname) == 0) return;

  struct file key;
  key.hname = from_file->hname;
  from_file = followed_file(from_file);
  if (file_hash_cmp(from_file, &key) != 0) abort();
  if (hash_delete(&files, from_file) != from_file) abort();

  void **slot = file_slot(to_hname);
  struct file *to_file = static_cast<struct file *>(*slot);

  for (struct file *f = from_file->double_colon ? from_file->double_colon : from_file; f != nullptr;
       f = f->prev)
    f->hname = to_hname;
  from_file->hname = to_hname;

  if (HASH_VACANT(to_file)) {
    hash_insert_at(&files, from_file, slot);
    if (file_entered_hook != nullptr) file_entered_hook(to_hname);
    return;
  }
  merge_file(from_file, to_file, to_hname);
}

void rename_file(struct file *from_file, const char *to_hname) {
  rehash_file(from_file, to_hname);
  for (struct file *f = from_file; f != nullptr; f = f->prev) f->name = f->hname;
}

void set_command_state(struct file *file, enum cmd_state state) {
  file->command_state = state;
  for (struct dep *d = file->also_make; d != nullptr; d = d->next) d->file->command_state = state;
}
