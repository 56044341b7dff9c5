// Variable records and sets, the scope chains that lookups walk, origin
// precedence, the special variables, and the variable sections of -p.
#include "variables/variable.h"

#include <assert.h>
#include <malloc.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "driver/switches.h"
#include "files/file.h"
#include "variables/expand.h"
#include "variables/target_vars.h"

struct variable_set global_variable_set;
struct variable_set_list global_setlist = {nullptr, &global_variable_set, 0, nullptr};
struct variable_set_list *current_variable_set_list = &global_setlist;
char cmd_prefix = '\t';

// Entry count of the global set when .VARIABLES was last rebuilt.
static unsigned long last_var_count = 0;

// Sizes of new tables: a function-call or pattern scope, and the global set.
static const unsigned long SMALL_SCOPE_SIZE = 13;
static const unsigned long GLOBAL_SCOPE_SIZE = 523;

// ---- Hashing ----

// Each of the first length-1 bytes (stopping at a NUL) shifted left by the
// low bits of the byte after it, plus the byte after the last one walked.
template <unsigned Mask>
static unsigned long name_hash(const char *name, int length) {
  const unsigned char *key = reinterpret_cast<const unsigned char *>(name);
  uint32_t h = 0;
  int i = 0;
  if (length > 0)
    for (; i < length - 1 && key[i] != '\0'; ++i)
      h += static_cast<uint32_t>(key[i]) << (key[i + 1] & Mask);
  if (i < length - 1) ++i;  // stopped on a NUL: the byte after it is added
  h += key[i];
  return h;
}

static unsigned long variable_hash_1(const void *item) {
  const variable *v = static_cast<const variable *>(item);
  return name_hash<15>(v->name, v->length);
}

static unsigned long variable_hash_2(const void *item) {
  const variable *v = static_cast<const variable *>(item);
  return name_hash<7>(v->name, v->length);
}

static int variable_hash_cmp(const void *xv, const void *yv) {
  const variable *x = static_cast<const variable *>(xv);
  const variable *y = static_cast<const variable *>(yv);
  if (x->length != y->length) return x->length - y->length;
  if (x->name == y->name) return 0;
  return memcmp(x->name, y->name, x->length);
}

void init_variable_table(struct hash_table *ht, unsigned long size) {
  hash_init(ht, size, variable_hash_1, variable_hash_2, variable_hash_cmp);
}

void init_hash_global_variable_set(void) {
  init_variable_table(&global_variable_set.table, GLOBAL_SCOPE_SIZE);
}

// A lookup key for (name, length); the name is only read.
static variable make_key(const char *name, unsigned int length) {
  variable key{};
  key.name = const_cast<char *>(name);
  key.length = static_cast<int>(length);
  return key;
}

// ---- Values ----

// Stores an allocated copy of the first `length` bytes of `value` in `v`.
static void store_value(variable *v, const char *value, size_t length) {
  v->value = static_cast<char *>(xmalloc(length + 1));
  memcpy(v->value, value, length);
  v->value[length] = '\0';
  v->value_alloc = v->value;
  v->value_length = length;
  v->value_capacity = length + 1;
}

// Memory of values replaced or variables removed while they were being
// expanded; the expansion still reads them, so they are released only when
// no variable expansion is running any more.
static struct {
  void **items;
  size_t count, max;
} retired;

// Nonzero while a caller holds pointers to variable records across expansions that
// may remove or redefine them (hold_variable_records in expand.cc): every
// variable is then treated as one being expanded.
unsigned int variable_records_held = 0;

static bool in_use(const variable *v) { return v->expanding || variable_records_held != 0; }

static void retire(void *p) {
  if (retired.count == retired.max) {
    retired.max = retired.max ? 2 * retired.max : 16;
    retired.items = static_cast<void **>(xrealloc(retired.items, retired.max * sizeof(void *)));
  }
  retired.items[retired.count++] = p;
}

void release_retired_values(void) {
  if (variable_records_held != 0) return;
  for (size_t i = 0; i < retired.count; ++i) free(retired.items[i]);
  retired.count = 0;
}

// Frees a replaced value, or keeps it alive while `v` is being expanded.
static void drop_value(const variable *v, char *old) {
  if (in_use(v))
    retire(old);
  else
    free(old);
}

void set_variable_value(struct variable *v, const char *value) {
  // Copied before the old one goes: `value` may be the old value itself.
  char *old = v->value;
  store_value(v, value, strlen(value));
  drop_value(v, old);
}

// ---- Origin precedence ----

// Applies the -e promotions and says whether `origin` may replace what `v`
// holds; the promotion of the stored origin is permanent.
static bool origin_may_replace(variable *v, variable_origin *origin) {
  if (env_overrides && *origin == o_env) *origin = o_env_override;
  if (env_overrides && v->origin == o_env) v->origin = o_env_override;
  return *origin >= v->origin;
}

static void set_fileinfo(variable *v, const floc *flocp) {
  if (flocp)
    v->fileinfo = *flocp;
  else
    v->fileinfo.filenm = nullptr;
}

static bool is_exportable_name(const char *name, unsigned int length) {
  if (length == 0) return false;
  unsigned char c = name[0];
  if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  for (unsigned int i = 1; i < length; ++i) {
    c = name[i];
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

// Whether the name is a number, as the arguments of a user function are named.
static bool is_argument_name(const char *name, unsigned int length) {
  if (length == 0) return false;
  for (unsigned int i = 0; i < length; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// ---- Definitions ----

struct variable *define_variable_in_set(const char *name, unsigned int length, const char *value,
                                        enum variable_origin origin, int recursive,
                                        struct variable_set *set, const struct floc *flocp) {
  if (set == nullptr) set = &global_variable_set;
  variable key = make_key(name, length);
  void **slot = hash_find_slot(&set->table, &key);

  if (!HASH_VACANT(*slot)) {
    variable *v = static_cast<variable *>(*slot);
    if (origin_may_replace(v, &origin)) {
      set_variable_value(v, value);
      set_fileinfo(v, flocp);
      v->origin = origin;
      v->recursive = recursive != 0;
    }
    return v;
  }

  if (env_overrides && origin == o_env) origin = o_env_override;
  variable *v = static_cast<variable *>(xcalloc(sizeof(variable)));
  v->name = xstrndup(name, length);
  v->length = static_cast<int>(length);
  hash_insert_at(&set->table, v, slot);
  if (set->args_only && !is_argument_name(name, length)) set->args_only = 0;
  store_value(v, value, strlen(value));
  set_fileinfo(v, flocp);
  v->origin = origin;
  v->recursive = recursive != 0;
  v->export_ = v_default;
  v->exportable = is_exportable_name(name, length);
  return v;
}

struct variable *append_variable_value(struct variable *v, const char *text,
                                       enum variable_origin origin, const struct floc *flocp) {
  if (!origin_may_replace(v, &origin)) return v;

  size_t add = strlen(text);
  // The bookkeeping is trusted only while it still describes this buffer;
  // the allocator's own size guards against a freed and reused address.
  bool known = v->value_alloc == v->value && v->value != nullptr &&
               v->value_capacity <= malloc_usable_size(v->value) &&
               v->value_length < v->value_capacity && v->value[v->value_length] == '\0';
  if (!known) {
    v->value_length = strlen(v->value);
    v->value_capacity = v->value_length + 1;
  }
  size_t need = v->value_length + 1 + add + 1;
  uintptr_t t = reinterpret_cast<uintptr_t>(text), b = reinterpret_cast<uintptr_t>(v->value);
  if (in_use(v) || (t >= b && t < b + v->value_capacity)) {
    // A running expansion still reads the old text (or `text` lies inside
    // it): build the joined value apart.
    char *joined = static_cast<char *>(xmalloc(need));
    memcpy(joined, v->value, v->value_length);
    joined[v->value_length] = ' ';
    memcpy(joined + v->value_length + 1, text, add + 1);
    drop_value(v, v->value);
    v->value = joined;
    v->value_capacity = need;
  } else {
    if (need > v->value_capacity) {
      size_t cap = 2 * v->value_capacity;
      if (cap < need) cap = need;
      v->value = static_cast<char *>(xrealloc(v->value, cap));
      v->value_capacity = cap;
    }
    v->value[v->value_length] = ' ';
    memcpy(v->value + v->value_length + 1, text, add + 1);
  }
  v->value_alloc = v->value;
  v->value_length = need - 1;
  set_fileinfo(v, flocp);
  v->origin = origin;
  return v;
}

void undefine_variable_in_set(const char *name, unsigned int length, enum variable_origin origin,
                              struct variable_set *set) {
  if (set == nullptr) set = &global_variable_set;
  variable key = make_key(name, length);
  void **slot = hash_find_slot(&set->table, &key);
  if (HASH_VACANT(*slot)) return;
  variable *v = static_cast<variable *>(*slot);
  if (!origin_may_replace(v, &origin)) return;
  hash_delete_at(&set->table, slot);
  if (in_use(v)) {
    retire(v->name);
    retire(v->value);
    retire(v);
  } else {
    free(v->name);
    free(v->value);
    free(v);
  }
}

// ---- Lookup ----

// Rebuilds the value of .VARIABLES when the global set's size has changed.
static variable *lookup_special_var(variable *var) {
  if (strcmp(var->name, ".VARIABLES") != 0 || global_variable_set.table.ht_fill == last_var_count)
    return var;

  size_t old_len = strlen(var->value);
  size_t max = 500 * (old_len / 500 + 1);
  char *buf = var->expanding ? static_cast<char *>(xmalloc(max))
                             : static_cast<char *>(xrealloc(var->value, max));
  if (var->expanding) retire(var->value);
  size_t len = 0;
  char *p = buf;
  void **slot = global_variable_set.table.ht_vec;
  void **end = slot + global_variable_set.table.ht_size;
  for (; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    const variable *v = static_cast<const variable *>(*slot);
    size_t l = static_cast<size_t>(v->length);
    len += l + 1;
    if (len > max) {
      size_t off = p - buf;
      max += 500 * ((l + 1) / 500 + 1);
      buf = static_cast<char *>(xrealloc(buf, max));
      p = buf + off;
    }
    memcpy(p, v->name, l);
    p += l;
    *p++ = ' ';
  }
  p[-1] = '\0';
  var->value = buf;
  var->value_alloc = nullptr;
  last_var_count = global_variable_set.table.ht_fill;
  return var;
}

struct variable *lookup_variable(const char *name, unsigned int length) {
  variable key = make_key(name, length);
  const bool argument = is_argument_name(name, length);
  int beyond_parent = 0;
  for (const variable_set_list *l = current_variable_set_list; l != nullptr;) {
    if (l->set->args_only && !argument) {
      // Only function arguments in here and in the links skipped with it.
      beyond_parent |= l->next_is_parent;
      l = l->skip;
      continue;
    }
    variable *v = static_cast<variable *>(hash_find_item(&l->set->table, &key));
    if (v != nullptr && (!beyond_parent || !v->private_var))
      return v->special ? lookup_special_var(v) : v;
    beyond_parent |= l->next_is_parent;
    l = l->next;
  }
  return nullptr;
}

struct variable *lookup_variable_in_set(const char *name, unsigned int length,
                                        const struct variable_set *set) {
  variable key = make_key(name, length);
  return static_cast<variable *>(hash_find_item(const_cast<hash_table *>(&set->table), &key));
}

unsigned long variable_name_hash(const char *name, unsigned int length) {
  return name_hash<15>(name, static_cast<int>(length));
}

struct variable *lookup_variable_in_set_hashed(const char *name, unsigned int length,
                                               unsigned long hash, const struct variable_set *set) {
  variable key = make_key(name, length);
  return static_cast<variable *>(
      hash_find_item_hashed(const_cast<hash_table *>(&set->table), &key, hash));
}

struct variable *set_special_var(struct variable *v) {
  if (strcmp(v->name, ".RECIPEPREFIX") == 0) cmd_prefix = v->value[0] == '\0' ? '\t' : v->value[0];
  return v;
}

// ---- Scopes ----

struct variable_set_list *create_new_variable_set(void) {
  variable_set *set = static_cast<variable_set *>(xmalloc(sizeof(variable_set)));
  init_variable_table(&set->table, SMALL_SCOPE_SIZE);
  set->args_only = 0;
  variable_set_list *l = static_cast<variable_set_list *>(xmalloc(sizeof(variable_set_list)));
  l->set = set;
  l->next = current_variable_set_list;
  l->next_is_parent = 0;
  l->skip = nullptr;
  return l;
}

// Where a look-up of a name that is no function argument goes on from a link
// whose next link is n.
static variable_set_list *named_from(variable_set_list *n) {
  return n != nullptr && n->set->args_only && !n->next_is_parent ? n->skip : n;
}

// Frees every variable of `set`, its table and the set itself.
static void free_set_and_variables(variable_set *set) {
  void **slot = set->table.ht_vec;
  void **end = slot + set->table.ht_size;
  for (; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    variable *v = static_cast<variable *>(*slot);
    free(v->name);
    free(v->value);
    free(v);
  }
  hash_free(&set->table, 0);
  free(set);
}

void free_variable_set(struct variable_set_list *list) {
  free_set_and_variables(list->set);
  free(list);
}

struct variable_set_list *push_new_variable_scope(void) {
  // Definitions go to the innermost scope only, so the args-only links further
  // out stay args-only while this one lives and its skip stays right.
  current_variable_set_list = create_new_variable_set();
  current_variable_set_list->set->args_only = 1;
  if (current_variable_set_list->next == &global_setlist) {
    // Keep the global link the one everybody points at: it takes the new,
    // empty scope and leads on to the link now holding the global set.
    variable_set_list *l = current_variable_set_list;
    variable_set *set = l->set;
    l->set = global_setlist.set;
    global_setlist.set = set;
    l->next = global_setlist.next;
    l->skip = named_from(l->next);
    global_setlist.next = l;
    global_setlist.skip = named_from(l);
    current_variable_set_list = &global_setlist;
  } else {
    current_variable_set_list->skip = named_from(current_variable_set_list->next);
  }
  return current_variable_set_list;
}

void pop_variable_scope(void) {
  variable_set_list *setlist;
  variable_set *set;
  assert(current_variable_set_list->next != nullptr);

  if (current_variable_set_list != &global_setlist) {
    setlist = current_variable_set_list;
    set = setlist->set;
    current_variable_set_list = setlist->next;
  } else {
    setlist = global_setlist.next;
    set = global_setlist.set;
    global_setlist.set = setlist->set;
    global_setlist.next = setlist->next;
    global_setlist.next_is_parent = setlist->next_is_parent;
    global_setlist.skip = setlist->skip;
  }
  free(setlist);
  free_set_and_variables(set);
}

// Moves the variables of `from` into `to`; a name already in `to` wins and the
// duplicate is freed.  `from` is left empty.
static void merge_variable_sets(variable_set *to, variable_set *from) {
  void **slot = from->table.ht_vec;
  void **end = slot + from->table.ht_size;
  for (; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    variable *v = static_cast<variable *>(*slot);
    void **to_slot = hash_find_slot(&to->table, v);
    if (HASH_VACANT(*to_slot)) {
      hash_insert_at(&to->table, v, to_slot);
    } else {
      free(v->name);
      free(v->value);
      free(v);
    }
  }
  hash_delete_items(&from->table);
}

void merge_variable_set_lists(struct variable_set_list **setlist0,
                              struct variable_set_list *setlist1) {
  if (setlist1 == nullptr) return;
  advance_scope_chain_epoch();  // the chains passing the merged sets change
  variable_set_list *to = *setlist0;
  variable_set_list *last0 = nullptr;
  while (setlist1 != &global_setlist && to != nullptr && to != &global_setlist) {
    merge_variable_sets(to->set, setlist1->set);
    last0 = to;
    to = to->next;
    setlist1 = setlist1->next;
  }
  if (setlist1 != &global_setlist) {
    if (last0 == nullptr)
      *setlist0 = setlist1;
    else
      last0->next = setlist1;
  }
}

// ---- The data-base listing ----

static const char *origin_text(variable_origin origin) {
  switch (origin) {
    case o_default:
      return _("default");
    case o_env:
      return _("environment");
    case o_file:
      return _("makefile");
    case o_env_override:
      return _("environment under -e");
    case o_command:
      return _("command line");
    case o_override:
      return _("`override' directive");
    case o_automatic:
      return _("automatic");
    case o_invalid:
      break;
  }
  abort();
}

// One variable: its origin comment, then the definition as it could be written.
static void print_variable(const variable *v, const char *prefix) {
  printf("# %s", origin_text(v->origin));
  if (v->private_var) fputs(" private", stdout);
  if (v->fileinfo.filenm != nullptr)
    printf(_(" (from `%s', line %lu)"), v->fileinfo.filenm, v->fileinfo.lineno);
  putchar('\n');
  fputs(prefix, stdout);

  if (v->recursive && strchr(v->value, '\n') != nullptr) {
    printf("define %s\n%s\nendef\n", v->name, v->value);
    return;
  }
  printf("%s %s= ", v->name, v->recursive ? (v->append ? "+" : "") : ":");
  const char *p = next_token(v->value);
  if (p != v->value && *p == '\0') {
    // Only blanks: written so that reading it back keeps them.
    printf("$(subst ,,%s)", v->value);
  } else if (v->recursive) {
    fputs(v->value, stdout);
  } else {
    for (p = v->value; *p != '\0'; ++p) {
      if (*p == '$') putchar('$');
      putchar(*p);
    }
  }
  putchar('\n');
}

void print_variable_set(struct variable_set *set, const char *prefix) {
  void **slot = set->table.ht_vec;
  void **end = slot + set->table.ht_size;
  for (; slot < end; ++slot)
    if (!HASH_VACANT(*slot)) print_variable(static_cast<const variable *>(*slot), prefix);
  fputs(_("# variable set hash-table stats:\n"), stdout);
  fputs("# ", stdout);
  hash_print_stats(&set->table, stdout);
  putc('\n', stdout);
}

void print_variable_data_base(void) {
  puts(_("\n# Variables\n"));
  print_variable_set(&global_variable_set, "");
  puts(_("\n# Pattern-specific Variable Values"));
  unsigned int count = 0;
  for (const pattern_var *p = pattern_vars; p != nullptr; p = p->next) {
    ++count;
    printf("\n%s :\n", p->target);
    print_variable(&p->variable, "# ");
  }
  if (count)
    printf(_("\n# %u pattern-specific variable values"), count);
  else
    puts(_("\n# No pattern-specific variable values."));
}

void print_file_variables(const struct file *file) {
  if (file->variables != nullptr) print_variable_set(file->variables->set, "# ");
}
