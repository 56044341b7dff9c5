// The environment a recipe's shell is started with, and the variables that
// every run defines before reading makefiles.
#include "variables/environment.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "driver/run.h"
#include "files/file.h"
#include "variables/expand.h"

int export_all_variables = 0;
const char *default_shell = "/bin/sh";
struct variable shell_var;

void set_environment_shell(const char *value) {
  shell_var.name = xstrdup("SHELL");
  shell_var.length = 5;
  shell_var.value = xstrdup(value);
}

void set_export_all_variables(int on) { export_all_variables = on; }

// Size of the table that collects the exported variables.
static const unsigned long ENVIRONMENT_TABLE_SIZE = 523;

// The variable to export for `v`, or null when `v` stays out of the environment.
static variable *exported_variable(variable *v) {
  if (v->per_target && v->export_ == v_default) {
    variable *gv =
        lookup_variable_in_set(v->name, static_cast<unsigned int>(v->length), &global_variable_set);
    if (gv != nullptr) v->export_ = gv->export_;
  }

  switch (v->export_) {
    case v_export:
      return v;
    case v_noexport:
      // The environment's own SHELL is passed on in place of the makefile's.
      if (strcmp(v->name, "SHELL") == 0 && shell_var.value != nullptr && shell_var.name != nullptr)
        return &shell_var;
      return nullptr;
    case v_ifset:
      return v->origin == o_default ? nullptr : v;
    case v_default:
      if (v->origin == o_default || v->origin == o_automatic || !v->exportable) return nullptr;
      if (export_all_variables || v->origin == o_command || v->origin == o_env ||
          v->origin == o_env_override)
        return v;
      return nullptr;
  }
  return nullptr;
}

// MAKEFLAGS as a child's environment carries it: the jobserver descriptors word is
// followed by the same descriptors under the name other clients of the protocol read
// (gcc's LTO driver looks only for --jobserver-auth). Only a word before the "--" that
// ends the switches counts; the variable itself keeps the one word.
static std::string with_jobserver_auth(const char *flags) {
  static const char fds[] = "--jobserver-fds=";
  std::string out(flags);
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find(' ', pos);
    if (end == std::string::npos) end = out.size();
    if (end - pos == 2 && out.compare(pos, 2, "--") == 0) break;
    if (out.compare(pos, sizeof fds - 1, fds) == 0) {
      std::string value = out.substr(pos + sizeof fds - 1, end - pos - (sizeof fds - 1));
      std::string word = " --jobserver-auth=" + value;
      if (out.compare(end, word.size(), word) != 0) out.insert(end, word);
      break;
    }
    pos = end + 1;
  }
  return out;
}

char **target_environment(struct file *file) {
  variable_set_list *chain =
      (file != nullptr && file->variables != nullptr) ? file->variables : current_variable_set_list;
  hash_table table;
  init_variable_table(&table, ENVIRONMENT_TABLE_SIZE);

  // Innermost definitions first: the first one put in for a name decides.
  for (variable_set_list *l = chain; l != nullptr; l = l->next) {
    void **slot = l->set->table.ht_vec;
    void **end = slot + l->set->table.ht_size;
    for (; slot < end; ++slot) {
      if (HASH_VACANT(*slot)) continue;
      variable *v = exported_variable(static_cast<variable *>(*slot));
      if (v == nullptr) continue;
      void **new_slot = hash_find_slot(&table, v);
      if (HASH_VACANT(*new_slot)) hash_insert_at(&table, v, new_slot);
    }
  }

  variable makelevel_key{};
  makelevel_key.name = const_cast<char *>("MAKELEVEL");
  makelevel_key.length = 9;
  hash_delete(&table, &makelevel_key);

  char **result = static_cast<char **>(xmalloc((table.ht_fill + 2) * sizeof(char *)));
  char **r = result;
  // The table points at the variables: an expansion below that removes one of them
  // (an $(eval undefine ...)) must not free a record still to be listed.
  hold_variable_records();
  void **slot = table.ht_vec;
  void **end = slot + table.ht_size;
  for (; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    variable *v = static_cast<variable *>(*slot);
    // Values from the environment are passed on as they came.
    bool expand = v->recursive && v->origin != o_env && v->origin != o_env_override;
    char *value = expand ? recursively_expand_for_file(v, file) : v->value;
    std::string entry = std::string(v->name, v->length) + "=";
    if (v->length == 9 && memcmp(v->name, "MAKEFLAGS", 9) == 0)
      entry += with_jobserver_auth(value);
    else
      entry += value;
    *r++ = xstrdup(entry.c_str());
    if (expand) free(value);
  }
  release_variable_records();

  char buf[100];
  snprintf(buf, sizeof buf, "%s=%u", "MAKELEVEL", makelevel + 1);
  *r++ = xstrdup(buf);
  *r = nullptr;

  hash_free(&table, 0);
  return result;
}

// The directory and file-name forms of the automatic variables.
static const struct {
  const char *name;
  const char *value;
} automatic_forms[] = {
    {"@D", "$(patsubst %/,%,$(dir $@))"},
    {"%D", "$(patsubst %/,%,$(dir $%))"},
    {"*D", "$(patsubst %/,%,$(dir $*))"},
    {"<D", "$(patsubst %/,%,$(dir $<))"},
    {"?D", "$(patsubst %/,%,$(dir $?))"},
    {"^D", "$(patsubst %/,%,$(dir $^))"},
    {"+D", "$(patsubst %/,%,$(dir $+))"},
    {"@F", "$(notdir $@)"},
    {"%F", "$(notdir $%)"},
    {"*F", "$(notdir $*)"},
    {"<F", "$(notdir $<)"},
    {"?F", "$(notdir $?)"},
    {"^F", "$(notdir $^)"},
    {"+F", "$(notdir $+)"},
};

void define_automatic_variables(void) {
  char buf[200];

  snprintf(buf, sizeof buf, "%u", makelevel);
  define_variable_global("MAKELEVEL", 9, buf, o_env, 0, NILF);

  bool remote = remote_description != nullptr && remote_description[0] != '\0';
  std::string version = std::string(version_string ? version_string : "") + (remote ? "-" : "") +
                        (remote ? remote_description : "");
  define_variable_global("MAKE_VERSION", 12, version.c_str(), o_default, 0, NILF);

  // An imported SHELL never becomes the shell of recipes.
  variable *v = define_variable_global("SHELL", 5, default_shell, o_default, 0, NILF);
  if (v->value[0] == '\0' || v->origin == o_env || v->origin == o_env_override) {
    set_variable_value(v, default_shell);
    v->origin = o_file;
  }

  v = define_variable_global("MAKEFILES", 9, "", o_default, 0, NILF);
  v->export_ = v_ifset;

  for (const auto &form : automatic_forms)
    define_variable_global(form.name, 2, form.value, o_automatic, 1, NILF);
}
