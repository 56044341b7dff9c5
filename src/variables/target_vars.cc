// Target- and pattern-specific variables: recording them from rule lines and
// building each file's scope chain (own set, pattern set, parent, global).
#include "variables/target_vars.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "core/strcache.h"
#include "files/file.h"
#include "reader/eval.h"
#include "reader/nameseq.h"
#include "variables/assign.h"
#include "variables/expand.h"

struct pattern_var *pattern_vars = nullptr;

// Patterns shorter than this are indexed by length for quick insertion.
static const unsigned int INDEXED_PATTERN_LENGTHS = 256;
// The most recent definition of each indexed pattern length.
static struct pattern_var *last_pattern_vars[INDEXED_PATTERN_LENGTHS];

// Size of the set holding a file's own variables.
static const unsigned long FILE_SCOPE_SIZE = 23;

// With this many definitions or more, a look-up asks an index instead of trying
// every pattern in turn.
static const unsigned long INDEXED_PATTERN_MIN = 16;

namespace {

// The definitions of one pattern, in creation order (all of one length).
struct pattern_group {
  size_t prefix, suffix;  // lengths of the text before and after the `%`
  std::vector<pattern_var *> defs;
};

// The definitions by the text around their `%`, so that a look-up tries only the
// patterns whose prefix and suffix a name has, instead of every pattern.
struct pattern_index {
  std::vector<pattern_group> groups;
  // Open addressing over groups by key_hash: group index + 1 (0: empty) and the
  // hash beside it, so that a probe reads one array.
  std::vector<uint32_t> slot_group;
  std::vector<uint64_t> slot_hash;
  // (prefix length, suffix length) of the patterns -> how many have it.
  std::map<std::pair<size_t, size_t>, unsigned long> shapes;
  unsigned long count = 0;  // definitions in the list
  bool built = false;       // groups and shapes hold every definition
};

}  // namespace

static pattern_index *index_of_patterns = new pattern_index;  // never destroyed
static unsigned long pattern_var_seq = 0;

// FNV-1a over "prefix%suffix", with a final mix so that the low bits depend on
// every byte.
static uint64_t key_hash(const char *prefix, size_t pl, const char *suffix, size_t sl) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&h](const char *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(p[i])) * 1099511628211ull;
  };
  mix(prefix, pl);
  mix("%", 1);
  mix(suffix, sl);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// The group of the pattern "prefix%suffix", or null.
static pattern_group *find_group(pattern_index &ix, const char *prefix, size_t pl,
                                 const char *suffix, size_t sl, uint64_t hash, size_t *slot) {
  const size_t mask = ix.slot_group.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    *slot = i;
    if (ix.slot_group[i] == 0) return nullptr;
    if (ix.slot_hash[i] != hash) continue;
    pattern_group &g = ix.groups[ix.slot_group[i] - 1];
    const pattern_var *p = g.defs.front();
    if (g.prefix == pl && g.suffix == sl && memcmp(p->target, prefix, pl) == 0 &&
        memcmp(p->suffix, suffix, sl) == 0)
      return &g;
  }
}

// Rebuilds the slots at twice the size.
static void grow_slots(pattern_index &ix) {
  size_t size = ix.slot_group.empty() ? 64 : ix.slot_group.size() * 2;
  ix.slot_group.assign(size, 0);
  ix.slot_hash.assign(size, 0);
  for (size_t gi = 0; gi < ix.groups.size(); ++gi) {
    const pattern_var *p = ix.groups[gi].defs.front();
    uint64_t hash = key_hash(p->target, ix.groups[gi].prefix, p->suffix, ix.groups[gi].suffix);
    size_t i = hash & (size - 1);
    while (ix.slot_group[i] != 0) i = (i + 1) & (size - 1);
    ix.slot_group[i] = static_cast<uint32_t>(gi + 1);
    ix.slot_hash[i] = hash;
  }
}

// Adds `p`, newer than every definition indexed, to the index.
static void index_pattern_var(pattern_index &ix, pattern_var *p) {
  size_t pl = static_cast<size_t>(p->suffix - p->target - 1), sl = p->len - pl - 1;
  if ((ix.groups.size() + 1) * 2 > ix.slot_group.size()) grow_slots(ix);
  uint64_t hash = key_hash(p->target, pl, p->suffix, sl);
  size_t slot;
  pattern_group *g = find_group(ix, p->target, pl, p->suffix, sl, hash, &slot);
  if (g == nullptr) {
    ix.groups.push_back({pl, sl, {}});
    g = &ix.groups.back();
    ix.slot_group[slot] = static_cast<uint32_t>(ix.groups.size());
    ix.slot_hash[slot] = hash;
  }
  g->defs.push_back(p);
  ++ix.shapes[{pl, sl}];
}

// True when the list holds `a` after `b` (null `b`: before every definition).
static bool listed_after(const pattern_var *a, const pattern_var *b) {
  return b == nullptr || a->len > b->len || (a->len == b->len && a->seq > b->seq);
}

// lookup_pattern_var through the index: the first definition in list order after
// `start` among those whose prefix and suffix `target` has.
static pattern_var *lookup_indexed(pattern_index &ix, const pattern_var *start, const char *target,
                                   size_t targlen) {
  if (!ix.built) {
    for (pattern_var *p = pattern_vars; p != nullptr; p = p->next) index_pattern_var(ix, p);
    ix.built = true;
  }
  pattern_var *best = nullptr;
  for (const auto &[shape, n] : ix.shapes) {
    // The stem must be at least one character long.
    if (shape.first + shape.second + 1 > targlen) continue;
    const char *suffix = target + targlen - shape.second;
    size_t slot;
    const pattern_group *g = find_group(ix, target, shape.first, suffix, shape.second,
                                        key_hash(target, shape.first, suffix, shape.second), &slot);
    if (g == nullptr) continue;
    const std::vector<pattern_var *> &defs = g->defs;
    auto first = defs.begin();
    if (start != nullptr && defs.front()->len == start->len)
      first =
          std::upper_bound(defs.begin(), defs.end(), start->seq,
                           [](unsigned long seq, const pattern_var *p) { return seq < p->seq; });
    if (first == defs.end() || !listed_after(*first, start)) continue;
    if (best == nullptr || listed_after(best, *first)) best = *first;
  }
  return best;
}

struct pattern_var *create_pattern_var(const char *target, const char *suffix) {
  unsigned int len = static_cast<unsigned int>(strlen(target));
  pattern_var *p = static_cast<pattern_var *>(xcalloc(sizeof(pattern_var)));

  if (pattern_vars == nullptr) {
    pattern_vars = p;
  } else if (len < INDEXED_PATTERN_LENGTHS && last_pattern_vars[len] != nullptr) {
    p->next = last_pattern_vars[len]->next;
    last_pattern_vars[len]->next = p;
  } else {
    // Before the first longer pattern, so equal lengths keep their order.
    pattern_var **v = &pattern_vars;
    while (*v != nullptr && (*v)->len <= len) v = &(*v)->next;
    p->next = *v;
    *v = p;
  }

  p->target = target;
  p->len = len;
  p->suffix = suffix + 1;
  p->seq = ++pattern_var_seq;
  if (len < INDEXED_PATTERN_LENGTHS) last_pattern_vars[len] = p;
  ++index_of_patterns->count;
  if (index_of_patterns->built) index_pattern_var(*index_of_patterns, p);
  return p;
}

struct pattern_var *lookup_pattern_var(struct pattern_var *start, const char *target) {
  size_t targlen = strlen(target);
  pattern_index &ix = *index_of_patterns;
  // Patterns of many different shapes would each cost a probe: then trying them all is
  // as quick.
  if (ix.count >= INDEXED_PATTERN_MIN && (!ix.built || ix.shapes.size() * 4 <= ix.count))
    return lookup_indexed(ix, start, target, targlen);
  for (pattern_var *p = start ? start->next : pattern_vars; p != nullptr; p = p->next) {
    // The stem must be at least one character long.
    if (p->len > targlen) continue;
    size_t prefix = p->suffix - p->target - 1;
    size_t suffix = p->len - prefix - 1;
    if (memcmp(p->target, target, prefix) != 0) continue;
    if (memcmp(p->suffix, target + targlen - suffix, suffix) != 0) continue;
    return p;
  }
  return nullptr;
}

// Records one pattern-specific definition; returns its variable.
static variable *record_pattern_var(const char *name, const char *percent, char *defn,
                                    enum variable_origin origin, const floc *flocp) {
  variable def{};
  if (flocp != nullptr) def.fileinfo = *flocp;
  if (assign_variable_definition(&def, defn) == nullptr)
    fatal(flocp, _("Malformed target-specific variable definition"));
  pattern_var *p = create_pattern_var(name, percent);
  p->variable = def;
  variable *v = &p->variable;
  v->origin = origin;
  if (v->flavor == f_simple)
    v->value = allocated_variable_expand(v->value);
  else
    v->value = xstrdup(v->value);
  return v;
}

// Records one target-specific definition in the file's own set.
static variable *record_file_var(const char *name, char *defn, enum variable_origin origin,
                                 const floc *flocp) {
  file *f = lookup_file(name);
  if (f == nullptr)
    f = enter_file(strcache_add(name));
  else if (f->double_colon != nullptr)
    f = f->double_colon;

  initialize_file_variables(f, 1);
  variable_set_list *saved = current_variable_set_list;
  current_variable_set_list = f->variables;
  variable *v = try_variable_definition(flocp, defn, origin, 1);
  current_variable_set_list = saved;
  advance_scope_chain_epoch();  // the files made on behalf of f may no longer pass its set
  if (v == nullptr) fatal(flocp, _("Malformed target-specific variable definition"));
  return v;
}

void record_target_var(struct nameseq *filenames, char *defn, enum variable_origin origin,
                       struct vmodifiers *vmod, const struct floc *flocp) {
  while (filenames != nullptr) {
    nameseq *next = filenames->next;
    const char *name = filenames->name;
    free(filenames);
    filenames = next;

    const char *percent = find_percent_cached(&name);
    variable *v = percent ? record_pattern_var(name, percent, defn, origin, flocp)
                          : record_file_var(name, defn, origin, flocp);

    v->per_target = 1;
    v->private_var = vmod->private_v;
    v->export_ = vmod->export_v ? v_export : v_default;

    // A command-line value beats a target's definition unless it says override.
    if (origin != o_override) {
      variable *gv = lookup_variable(v->name, static_cast<unsigned int>(strlen(v->name)));
      if (gv != nullptr && gv != v && (gv->origin == o_env_override || gv->origin == o_command)) {
        set_variable_value(v, gv->value);
        v->origin = gv->origin;
        v->recursive = gv->recursive;
        v->append = 0;
        // A pattern definition is applied later by its flavor: make it a plain one.
        v->flavor = gv->recursive ? f_recursive : f_simple;
      }
    }
  }
}

// Attaches the pattern-specific definitions matching `file` in a set of their own.
static void attach_pattern_vars(struct file *file) {
  pattern_var *p = lookup_pattern_var(nullptr, file->name);
  if (p == nullptr) return;

  variable_set_list *saved = current_variable_set_list;
  file->pat_variables = create_new_variable_set();
  current_variable_set_list = file->pat_variables;
  do {
    const variable &def = p->variable;
    variable *v;
    if (def.flavor == f_simple) {
      v = define_variable_loc(def.name, strlen(def.name), def.value, def.origin, 0, &def.fileinfo);
      v->flavor = f_simple;
    } else {
      v = do_variable_definition(&def.fileinfo, def.name, def.value, def.origin, def.flavor, 1);
    }
    v->per_target = def.per_target;
    v->export_ = def.export_;
    v->private_var = def.private_var;
  } while ((p = lookup_pattern_var(p, file->name)) != nullptr);
  current_variable_set_list = saved;
}

unsigned int scope_chain_epoch = 1;

void advance_scope_chain_epoch(void) {
  if (++scope_chain_epoch != 0) return;
  clear_vars_epochs();
  scope_chain_epoch = 1;
}

void set_file_parent(struct file *file, struct file *parent) {
  if (file->parent == parent) return;
  file->parent = parent;
  advance_scope_chain_epoch();
}

// Whether a look-up from the files made on behalf of a file can find anything
// in its own set: not when the set is empty or holds only the automatic
// variables of the file's recipe, which every recipe defines for itself.
static bool holds_only_automatic(const variable_set *set) {
  const hash_table &t = set->table;
  if (t.ht_fill == 0) return true;
  if (t.ht_fill > 8) return false;
  for (unsigned long i = 0; i < t.ht_size; ++i) {
    const void *item = t.ht_vec[i];
    if (!HASH_VACANT(item) && static_cast<const variable *>(item)->origin != o_automatic)
      return false;
  }
  return true;
}

// The link at which the chain of a file made on behalf of `parent` goes on:
// the parent's own link, or, when that adds nothing (no variables of the
// parent's own, no pattern-specific or double-colon link), the link the
// parent's chain goes on at, so that a long chain of targets without
// variables of their own does not make every look-up walk all of it.
static variable_set_list *inherited_link(const struct file *parent) {
  variable_set_list *l = parent->variables;
  if (parent->pat_variables == nullptr && parent->double_colon == nullptr && l->next_is_parent &&
      holds_only_automatic(l->set))
    return l->next;
  return l;
}

void initialize_file_variables(struct file *file, int reading) {
  variable_set_list *l = file->variables;
  // Linked (outside reading) since the last change to any chain: still right.
  // Without this each file would relink all its ancestors again.
  if (l != nullptr && !reading && file->vars_epoch == scope_chain_epoch) return;
  file->vars_epoch = 0;
  if (l == nullptr) {
    l = static_cast<variable_set_list *>(xmalloc(sizeof(variable_set_list)));
    l->set = static_cast<variable_set *>(xmalloc(sizeof(variable_set)));
    init_variable_table(&l->set->table, FILE_SCOPE_SIZE);
    l->set->args_only = 0;
    l->skip = nullptr;
    file->variables = l;
  }

  // Later entries of a double-colon chain see the first entry's variables.
  if (file->double_colon != nullptr && file->double_colon != file) {
    initialize_file_variables(file->double_colon, reading);
    l->next = file->double_colon->variables;
    l->next_is_parent = 0;
    if (!reading) file->vars_epoch = scope_chain_epoch;
    return;
  }

  if (file->parent == nullptr) {
    l->next = &global_setlist;
  } else {
    initialize_file_variables(file->parent, reading);
    l->next = reading ? file->parent->variables : inherited_link(file->parent);
  }
  l->next_is_parent = 1;

  if (!reading && !file->pat_searched) {
    attach_pattern_vars(file);
    file->pat_searched = 1;
  }

  if (file->pat_variables != nullptr) {
    file->pat_variables->next = l->next;
    file->pat_variables->next_is_parent = l->next_is_parent;
    l->next = file->pat_variables;
    l->next_is_parent = 0;
  }
  if (!reading) file->vars_epoch = scope_chain_epoch;
}

// Makes the link `c` skip the empty link `l`: what a look-up from `c` finds, and
// whether it has passed a parent's scope when it gets past `l`, stay the same.
static void bypass_link(variable_set_list *c, const variable_set_list *l) {
  c->next = l->next;
  c->next_is_parent |= l->next_is_parent;
}

void release_file_variables(struct file *file) {
  variable_set_list *l = file->variables;
  if (l == nullptr || l->set->table.ht_fill != 0 || file->pat_variables != nullptr ||
      file->double_colon != nullptr || current_variable_set_list == l)
    return;
  // A prerequisite made on this file's behalf leads on to it, directly or through its
  // pattern-specific link; the set is empty, so skipping it changes no answer.
  for (struct dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->file == nullptr || d->file->variables == nullptr) continue;
    variable_set_list *c = d->file->variables;
    if (c->next == l)
      bypass_link(c, l);
    else if (c->next != nullptr && c->next == d->file->pat_variables && c->next->next == l)
      bypass_link(c->next, l);
  }
  // No chain linked outside reading leads to an empty link (inherited_link
  // passes it), so the other files' chains stay right.
  file->variables = nullptr;
  free_variable_set(l);
}

void free_pattern_vars(void) {
  while (pattern_vars != nullptr) {
    pattern_var *p = pattern_vars;
    pattern_vars = p->next;
    free(p->variable.name);
    free(p->variable.value);
    free(p);
  }
  memset(last_pattern_vars, 0, sizeof last_pattern_vars);
  *index_of_patterns = pattern_index();
}
