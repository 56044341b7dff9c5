// The locale the environment selects, set up at start-up with no more loading than the
// program can notice.
#pragma once

// Whether the environment `envp` gives every locale category the same locale, whose
// name goes to *name: LC_ALL's value when it is set, else LANG's (or "C" without it)
// when no entry of a category's own variable names another. As the C library reads
// them, the first entry of a name counts and an empty value counts as unset.
bool one_locale_for_all(char *const *envp, const char **name);

// Sets every category from the environment, as setlocale(LC_ALL, "") does: all of them,
// or none when one cannot be loaded. When all share one locale, only the categories the
// program uses are loaded (still all or none); the others cannot be seen.
void set_environment_locale(char *const *envp);
