// Recipes: splitting a recipe into lines with their prefix flags, the automatic variables
// of a file, handing a file's recipe to the job machinery, and the recipe listing of -p.
#include "jobs/commands.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "archive/ar.h"
#include "core/hash.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/job.h"
#include "reader/rule_record.h"
#include "remake/remake.h"
#include "variables/target_vars.h"
#include "variables/variable.h"

// Number of backslashes directly before position `p`, not looking before `start`.
static unsigned int backslashes_before(const char *start, const char *p) {
  unsigned int n = 0;
  while (p > start && p[-1] == '\\') --p, ++n;
  return n;
}

// The flag bits of one recipe line, from its prefix characters and its $(MAKE) references.
static char line_flags(const char *line) {
  char flags = 0;
  const char *p = line;
  for (;; ++p) {
    if (*p == '+')
      flags |= RECIPE_RECURSE;
    else if (*p == '@')
      flags |= RECIPE_SILENT;
    else if (*p == '-')
      flags |= RECIPE_NOERROR;
    else if (!isblank_char(*p))
      break;
  }
  if (!(flags & RECIPE_RECURSE) && (strstr(p, "$(MAKE)") || strstr(p, "${MAKE}")))
    flags |= RECIPE_RECURSE;
  return flags;
}

void chop_commands(struct commands *cmds) {
  if (cmds == nullptr || cmds->command_lines != nullptr) return;

  unsigned int nlines = 0, max_lines = 5;
  char **lines = static_cast<char **>(xmalloc(max_lines * sizeof(char *)));

  if (one_shell) {
    size_t len = strlen(cmds->commands);
    if (len > 0 && cmds->commands[len - 1] == '\n') --len;
    lines[nlines++] = xstrndup(cmds->commands, len);
  } else {
    const char *p = cmds->commands;
    while (*p != '\0') {
      // A newline ends the line unless an odd number of backslashes escapes it.
      const char *end = p;
      for (;;) {
        end = strchr(end, '\n');
        if (end == nullptr || backslashes_before(p, end) % 2 == 0) break;
        ++end;
      }
      if (end == nullptr) end = p + strlen(p);
      if (nlines == max_lines) {
        max_lines += 2;
        lines = static_cast<char **>(xrealloc(lines, max_lines * sizeof(char *)));
      }
      lines[nlines++] = xstrndup(p, static_cast<size_t>(end - p));
      p = *end == '\n' ? end + 1 : end;
    }
    if (nlines != max_lines)
      lines = static_cast<char **>(xrealloc(lines, (nlines ? nlines : 1) * sizeof(char *)));
  }

  cmds->ncommand_lines = nlines;
  cmds->command_lines = lines;
  cmds->any_recurse = 0;
  cmds->lines_flags = static_cast<char *>(xmalloc(nlines ? nlines : 1));
  for (unsigned int i = 0; i < nlines; ++i) {
    cmds->lines_flags[i] = line_flags(lines[i]);
    cmds->any_recurse |= cmds->lines_flags[i] & RECIPE_RECURSE;
  }
}

// ---- Automatic variables ----

// The text between the parentheses of an archive member reference lib(mem).
static const char *member_part(const char *name, size_t *len) {
  const char *open = strchr(name, '(');
  *len = strlen(open + 1) - 1;
  return open + 1;
}

// Name of a prerequisite as listed in $+ $^ $? $|: the member part for an archive member.
static const char *list_name(const struct dep *d, size_t *len) {
  const char *name = dep_name(d);
  if (ar_name(name)) return member_part(name, len);
  *len = strlen(name);
  return name;
}

// Stem from .SUFFIXES when no rule gave one: the name less the first suffix that ends it.
static const char *suffix_stem(const struct file *file) {
  size_t nlen;
  const char *name;
  if (ar_name(file->name))
    name = member_part(file->name, &nlen);
  else
    name = file->name, nlen = strlen(name);

  struct file *suffixes = suffix_file;
  if (suffixes == nullptr) suffixes = enter_file(strcache_add(".SUFFIXES"));
  for (struct dep *d = suffixes->deps; d != nullptr; d = d->next) {
    const char *s = dep_name(d);
    size_t slen = strlen(s);
    if (slen < nlen && memcmp(name + nlen - slen, s, slen) == 0)
      return strcache_add_len(name, nlen - slen);
  }
  return "";
}

static unsigned long dep_hash_1(const void *key) {
  return string_hash_1(dep_name(static_cast<const struct dep *>(key)));
}
static unsigned long dep_hash_2(const void *key) {
  return string_hash_2(dep_name(static_cast<const struct dep *>(key)));
}
static int dep_hash_cmp(const void *x, const void *y) {
  return strcmp(dep_name(static_cast<const struct dep *>(x)),
                dep_name(static_cast<const struct dep *>(y)));
}

// A buffer kept between calls, grown when too small and never shrunk.
struct kept_buffer {
  char *text = nullptr;
  size_t size = 0;
  void reserve(size_t need) {
    if (need > size) {
      size = need;
      text = static_cast<char *>(xrealloc(text, size));
    }
  }
};

// Appends `len` bytes of `name` and a space at *pp.
static void append_word(char **pp, const char *name, size_t len) {
  memcpy(*pp, name, len);
  *pp += len;
  *(*pp)++ = ' ';
}

// Ends a word list at p, dropping its trailing space.
static void end_list(char *start, char *p) {
  if (p > start) --p;
  *p = '\0';
}

void set_file_variables(struct file *file) {
  static kept_buffer plus_buf, qmark_buf, bar_buf;
  struct variable_set *set = file->variables->set;

  // $@ and $%: the archive and member parts of lib(mem), else the name and nothing.
  const char *at, *percent;
  char *at_copy = nullptr;
  if (ar_name(file->name)) {
    size_t mlen;
    const char *mem = member_part(file->name, &mlen);
    at_copy = xstrndup(file->name, static_cast<size_t>(mem - 1 - file->name));
    at = at_copy;
    percent = strcache_add_len(mem, mlen);
  } else {
    at = file->name;
    percent = "";
  }

  if (file->stem == nullptr) file->stem = suffix_stem(file);

  // $<: the first normal prerequisite; for a .DEFAULT recipe, the target itself.
  const char *less = "";
  for (struct dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->ignore_mtime) continue;
    if (!d->need_2nd_expansion) less = dep_name(d);
    break;
  }
  if (default_file != nullptr && file->cmds == default_file->cmds) less = at;

  define_variable_in_set("<", 1, less, o_automatic, 0, set, NILF);
  define_variable_in_set("*", 1, file->stem, o_automatic, 0, set, NILF);
  define_variable_in_set("@", 1, at, o_automatic, 0, set, NILF);
  define_variable_in_set("%", 1, percent, o_automatic, 0, set, NILF);
  free(at_copy);

  // $+: every normal prerequisite, duplicates kept.
  size_t total = 0;
  for (struct dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion) continue;
    size_t len;
    list_name(d, &len);
    total += len + 1;
  }
  plus_buf.reserve(total + 1);
  char *p = plus_buf.text;
  for (struct dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion || d->ignore_mtime) continue;
    size_t len;
    const char *name = list_name(d, &len);
    append_word(&p, name, len);
  }
  end_list(plus_buf.text, p);
  define_variable_in_set("+", 1, plus_buf.text, o_automatic, 0, set, NILF);

  // A name listed both as normal and as order-only counts as normal.
  struct hash_table dedup;
  hash_init(&dedup, 500, dep_hash_1, dep_hash_2, dep_hash_cmp);
  for (struct dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion) continue;
    void **slot = hash_find_slot(&dedup, d);
    if (HASH_VACANT(*slot)) {
      hash_insert_at(&dedup, d, slot);
    } else {
      struct dep *first = static_cast<struct dep *>(*slot);
      if (first->ignore_mtime != d->ignore_mtime) first->ignore_mtime = d->ignore_mtime = 0;
    }
  }

  // $^ reuses the $+ buffer; $? and $| have their own.
  qmark_buf.reserve(total + 1);
  bar_buf.reserve(total + 1);
  char *caret = plus_buf.text, *qmark = qmark_buf.text, *bar = bar_buf.text;
  for (struct dep *d = file->deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion || hash_find_item(&dedup, d) != d) continue;
    size_t len;
    const char *name = list_name(d, &len);
    if (d->ignore_mtime) {
      append_word(&bar, name, len);
    } else {
      append_word(&caret, name, len);
      if (d->changed || always_make_flag) append_word(&qmark, name, len);
    }
  }
  hash_free(&dedup, 0);
  end_list(plus_buf.text, caret);
  end_list(qmark_buf.text, qmark);
  end_list(bar_buf.text, bar);
  define_variable_in_set("^", 1, plus_buf.text, o_automatic, 0, set, NILF);
  define_variable_in_set("?", 1, qmark_buf.text, o_automatic, 0, set, NILF);
  define_variable_in_set("|", 1, bar_buf.text, o_automatic, 0, set, NILF);
}

void execute_file_commands(struct file *file) {
  const char *p = file->cmds->commands;
  while (*p != '\0' && (isspace(static_cast<unsigned char>(*p)) || *p == '-' || *p == '@')) ++p;

  if (*p == '\0') {
    // Nothing to run: the file is finished at once, counted as a run.
    set_command_state(file, cs_running);
    file->update_status = 0;
    notice_finished_file(file);
    return;
  }

  initialize_file_variables(file, 0);
  set_file_variables(file);
  new_job(file);
}

void print_commands(const struct commands *cmds) {
  fputs(_("#  recipe to execute"), stdout);
  if (cmds->fileinfo.filenm == nullptr)
    puts(_(" (built-in):"));
  else
    printf(_(" (from `%s', line %lu):\n"), cmds->fileinfo.filenm, cmds->fileinfo.lineno);

  const char *s = cmds->commands;
  while (*s != '\0') {
    const char *end = strchr(s, '\n');
    if (end == nullptr) end = s + strlen(s);
    printf("%c%.*s\n", cmd_prefix, static_cast<int>(end - s), s);
    s = *end == '\n' ? end + 1 : end;
  }
}
