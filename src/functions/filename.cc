// File-name functions: dir, notdir, suffix, basename, addsuffix, addprefix,
// wildcard, realpath and abspath.
#include "functions/filename.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "core/misc.h"
#include "files/file.h"
#include "functions/function.h"
#include "reader/read.h"
#include "variables/expand.h"

// Longest name (NUL included) that realpath and abspath take.
#define NAME_MAX_LEN 1024

// The last '/' of word[0..len) -- or, with stop_at_dot, the last '.' if it comes
// after every '/' -- or null when there is none.
static const char *last_separator(const char *word, unsigned int len, int stop_at_dot) {
  for (const char *p = word + len; p > word;) {
    --p;
    if (*p == '/' || (stop_at_dot && *p == '.')) return p;
  }
  return nullptr;
}

char *func_notdir_suffix(char *o, char **argv, const char *funcname) {
  int is_suffix = strcmp(funcname, "suffix") == 0;
  const char *list_iterator = argv[0];
  const char *word;
  unsigned int len;
  int doneany = 0;
  while ((word = find_next_token(&list_iterator, &len)) != nullptr) {
    const char *p = last_separator(word, len, is_suffix);
    const char *end = word + len;
    if (is_suffix) {
      if (p == nullptr || *p != '.') continue;  // no suffix: the word is dropped
      o = variable_buffer_output(o, p, end - p);
    } else if (p != nullptr) {
      o = variable_buffer_output(o, p + 1, end - (p + 1));
    } else {
      o = variable_buffer_output(o, word, len);
    }
    o = variable_buffer_output(o, " ", 1);
    doneany = 1;
  }
  if (doneany) --o;
  return o;
}

char *func_basename_dir(char *o, char **argv, const char *funcname) {
  int is_basename = strcmp(funcname, "basename") == 0;
  const char *list_iterator = argv[0];
  const char *word;
  unsigned int len;
  int doneany = 0;
  while ((word = find_next_token(&list_iterator, &len)) != nullptr) {
    const char *p = last_separator(word, len, is_basename);
    if (!is_basename) {
      if (p != nullptr)
        o = variable_buffer_output(o, word, p + 1 - word);
      else
        o = variable_buffer_output(o, "./", 2);
    } else if (p != nullptr && *p == '.') {
      o = variable_buffer_output(o, word, p - word);
    } else {
      o = variable_buffer_output(o, word, len);
    }
    o = variable_buffer_output(o, " ", 1);
    doneany = 1;
  }
  if (doneany) --o;
  return o;
}

char *func_addsuffix_addprefix(char *o, char **argv, const char *funcname) {
  int is_addprefix = strcmp(funcname, "addprefix") == 0;
  unsigned int fixlen = strlen(argv[0]);
  const char *list_iterator = argv[1];
  const char *word;
  unsigned int len;
  int doneany = 0;
  while ((word = find_next_token(&list_iterator, &len)) != nullptr) {
    if (is_addprefix) o = variable_buffer_output(o, argv[0], fixlen);
    o = variable_buffer_output(o, word, len);
    if (!is_addprefix) o = variable_buffer_output(o, argv[0], fixlen);
    o = variable_buffer_output(o, " ", 1);
    doneany = 1;
  }
  if (doneany) --o;
  return o;
}

char *string_glob(char *line) {
  static char *result = nullptr;
  static unsigned int length;

  struct nameseq *chain = PARSE_FILE_SEQ(&line, nameseq, '\0', nullptr,
                                         NAMES_KEEP_DOT_SLASH | NAMES_EXISTING_ONLY |
                                             NAMES_NO_INTERN);
  if (result == nullptr) {
    length = 100;
    result = (char *) xmalloc(length);
  }

  unsigned int idx = 0;
  while (chain != nullptr) {
    struct nameseq *next = chain->next;
    unsigned int len = strlen(chain->name);
    if (idx + len + 1 > length) {
      length += (len + 1) * 2;
      result = (char *) xrealloc(result, length);
    }
    memcpy(&result[idx], chain->name, len);
    idx += len;
    result[idx++] = ' ';
    free((char *) chain->name);
    free(chain);
    chain = next;
  }

  // Drop the last blank, or write the empty result.
  result[idx == 0 ? 0 : idx - 1] = '\0';
  return result;
}

char *func_wildcard(char *o, char **argv, const char *) {
  char *p = string_glob(argv[0]);
  return variable_buffer_output(o, p, strlen(p));
}

char *func_realpath(char *o, char **argv, const char *) {
  const char *list_iterator = argv[0];
  const char *word;
  unsigned int len;
  int doneany = 0;
  char in[NAME_MAX_LEN];
  char out[PATH_MAX];
  while ((word = find_next_token(&list_iterator, &len)) != nullptr) {
    if (len >= NAME_MAX_LEN) continue;
    memcpy(in, word, len);
    in[len] = '\0';
    if (realpath(in, out) == nullptr) continue;
    o = variable_buffer_output(o, out, strlen(out));
    o = variable_buffer_output(o, " ", 1);
    doneany = 1;
  }
  if (doneany) --o;
  return o;
}

char *abspath(const char *name, char *apath) {
  const char *apath_limit = apath + NAME_MAX_LEN;
  char *dest;

  if (name[0] == '\0') return nullptr;
  if (name[0] != '/') {
    if (starting_directory == nullptr) return nullptr;
    size_t len = strlen(starting_directory);
    if (len >= NAME_MAX_LEN) return nullptr;
    memcpy(apath, starting_directory, len + 1);
    dest = apath + len;
  } else {
    apath[0] = '/';
    dest = apath + 1;
    ++name;
  }

  for (const char *start = name, *end; *start != '\0'; start = end) {
    while (*start == '/') ++start;
    for (end = start; *end != '\0' && *end != '/'; ++end) {
    }
    size_t len = end - start;
    if (len == 0) break;
    if (len == 1 && start[0] == '.') continue;
    if (len == 2 && start[0] == '.' && start[1] == '.') {
      // Back up to the previous component, never above the root.
      if (dest > apath + 1)
        while ((--dest)[-1] != '/') {
        }
      continue;
    }
    if (dest[-1] != '/') *dest++ = '/';
    if (dest + len >= apath_limit) return nullptr;
    memcpy(dest, start, len);
    dest += len;
  }

  if (dest > apath + 1 && dest[-1] == '/') --dest;
  *dest = '\0';
  return apath;
}

char *func_abspath(char *o, char **argv, const char *) {
  const char *list_iterator = argv[0];
  const char *word;
  unsigned int len;
  int doneany = 0;
  char in[NAME_MAX_LEN];
  char out[NAME_MAX_LEN];
  while ((word = find_next_token(&list_iterator, &len)) != nullptr) {
    if (len >= NAME_MAX_LEN) continue;
    memcpy(in, word, len);
    in[len] = '\0';
    if (abspath(in, out) == nullptr) continue;
    o = variable_buffer_output(o, out, strlen(out));
    o = variable_buffer_output(o, " ", 1);
    doneany = 1;
  }
  if (doneany) --o;
  return o;
}
