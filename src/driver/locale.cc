// The locale the environment selects, set up at start-up: loading a category costs a few
// system calls, a real share of a sub-make's run in a recursive build.
#include "driver/locale.h"

#include <locale.h>
#include <string.h>

// The environment variable of every locale category but LC_ALL.
static const char *const locale_category_variables[] = {
    "LC_CTYPE", "LC_NUMERIC", "LC_TIME",    "LC_COLLATE",   "LC_MONETARY",    "LC_MESSAGES",
    "LC_PAPER", "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

// The categories whose conventions the program uses: character classes and the
// multibyte encoding, the order of bracket ranges in wildcards, the decimal point of
// load averages and of the data base's figures, and the translated messages.
static const int used_locale_categories[] = {LC_CTYPE, LC_COLLATE, LC_NUMERIC, LC_MESSAGES};

// The value of the first entry of `envp` named `name`, or null when there is none or
// its value is empty.
static const char *locale_variable(char *const *envp, const char *name) {
  const size_t len = strlen(name);
  for (char *const *ep = envp; *ep != nullptr; ++ep)
    if (strncmp(*ep, name, len) == 0 && (*ep)[len] == '=')
      return (*ep)[len + 1] != '\0' ? *ep + len + 1 : nullptr;
  return nullptr;
}

bool one_locale_for_all(char *const *envp, const char **name) {
  *name = locale_variable(envp, "LC_ALL");
  if (*name != nullptr) return true;
  *name = locale_variable(envp, "LANG");
  if (*name == nullptr) *name = "C";
  for (char *const *ep = envp; *ep != nullptr; ++ep) {
    const char *entry = *ep;
    if (strncmp(entry, "LC_", 3) != 0) continue;
    const char *eq = strchr(entry, '=');
    if (eq == nullptr || eq[1] == '\0' || strcmp(eq + 1, *name) == 0) continue;
    const size_t len = static_cast<size_t>(eq - entry);
    for (const char *variable : locale_category_variables)
      if (strlen(variable) == len && memcmp(variable, entry, len) == 0) return false;
  }
  return true;
}

void set_environment_locale(char *const *envp) {
  const char *name;
  if (!one_locale_for_all(envp, &name)) {
    setlocale(LC_ALL, "");
    return;
  }
  // The program starts in the C locale already.
  if (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0) return;
  for (int category : used_locale_categories)
    if (setlocale(category, "") == nullptr) {
      for (int set : used_locale_categories) setlocale(set, "C");
      return;
    }
}
