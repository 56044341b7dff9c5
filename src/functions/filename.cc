// File-name functions: dir, notdir, suffix, basename, addsuffix, addprefix,
// wildcard, realpath and abspath.
#include "functions/filename.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "core/misc.h"
#include "files/file.h"
#include "functions/function.h"
#include "reader/nameseq.h"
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

// Writes emit(o, word, len) for each word of list, one blank between them; emit
// returns the new end of the output, or null to drop the word (having written
// nothing). Returns the end of the output.
template <typename Emit>
static char *each_word(char *o, const char *list, Emit emit) {
  const char *word;
  unsigned int len;
  int doneany = 0;
  while ((word = find_next_token(&list, &len)) != nullptr) {
    char *next = emit(o, word, len);
    if (next == nullptr) continue;
    o = variable_buffer_output(next, " ", 1);
    doneany = 1;
  }
  if (doneany) --o;
  return o;
}

char *func_notdir_suffix(char *o, char **argv, const char *funcname) {
  int is_suffix = strcmp(funcname, "suffix") == 0;
  return each_word(o, argv[0], [&](char *at, const char *word, unsigned int len) -> char * {
    const char *p = last_separator(word, len, is_suffix);
    const char *end = word + len;
    if (is_suffix) {
      if (p == nullptr || *p != '.') return nullptr;  // no suffix: the word is dropped
      return variable_buffer_output(at, p, end - p);
    }
    if (p != nullptr) return variable_buffer_output(at, p + 1, end - (p + 1));
    return variable_buffer_output(at, word, len);
  });
}

char *func_basename_dir(char *o, char **argv, const char *funcname) {
  int is_basename = strcmp(funcname, "basename") == 0;
  return each_word(o, argv[0], [&](char *at, const char *word, unsigned int len) {
    const char *p = last_separator(word, len, is_basename);
    if (!is_basename) {
      if (p != nullptr) return variable_buffer_output(at, word, p + 1 - word);
      return variable_buffer_output(at, "./", 2);
    }
    if (p != nullptr && *p == '.') return variable_buffer_output(at, word, p - word);
    return variable_buffer_output(at, word, len);
  });
}

char *func_addsuffix_addprefix(char *o, char **argv, const char *funcname) {
  int is_addprefix = strcmp(funcname, "addprefix") == 0;
  unsigned int fixlen = strlen(argv[0]);
  return each_word(o, argv[1], [&](char *at, const char *word, unsigned int len) {
    if (is_addprefix) at = variable_buffer_output(at, argv[0], fixlen);
    at = variable_buffer_output(at, word, len);
    if (!is_addprefix) at = variable_buffer_output(at, argv[0], fixlen);
    return at;
  });
}

// The text string_glob returns, kept from call to call (func_wildcard lets a long one go).
static char *glob_result = nullptr;
static unsigned int glob_length;

char *string_glob(char *line) {
  struct nameseq *chain = PARSE_FILE_SEQ(
      &line, nameseq, '\0', nullptr, NAMES_KEEP_DOT_SLASH | NAMES_EXISTING_ONLY | NAMES_NO_INTERN);
  if (glob_result == nullptr) {
    glob_length = 100;
    glob_result = static_cast<char *>(xmalloc(glob_length));
  }

  unsigned int idx = 0;
  while (chain != nullptr) {
    struct nameseq *next = chain->next;
    unsigned int len = strlen(chain->name);
    if (idx + len + 1 > glob_length) {
      glob_length += (len + 1) * 2;
      glob_result = static_cast<char *>(xrealloc(glob_result, glob_length));
    }
    memcpy(&glob_result[idx], chain->name, len);
    idx += len;
    glob_result[idx++] = ' ';
    free(const_cast<char *>(chain->name));
    free(chain);
    chain = next;
  }

  // Drop the last blank, or write the empty result.
  glob_result[idx == 0 ? 0 : idx - 1] = '\0';
  return glob_result;
}

char *func_wildcard(char *o, char **argv, const char *) {
  char *p = string_glob(argv[0]);
  o = variable_buffer_output(o, p, strlen(p));
  // A long list (every source of a tree) is copied already: not kept for the whole run.
  if (glob_length > 64 * 1024) {
    free(glob_result);
    glob_result = nullptr;
  }
  return o;
}

// Writes resolve(word) for each word of list that resolve takes (words too long,
// or that it refuses, are dropped), one blank between them.
static char *resolved_names(char *o, const char *list, char *(*resolve)(const char *, char *) ) {
  char in[NAME_MAX_LEN];
  char out[PATH_MAX];  // room for realpath; abspath needs only NAME_MAX_LEN
  return each_word(o, list, [&](char *at, const char *word, unsigned int len) -> char * {
    if (len >= NAME_MAX_LEN) return nullptr;
    memcpy(in, word, len);
    in[len] = '\0';
    if (resolve(in, out) == nullptr) return nullptr;
    return variable_buffer_output(at, out, strlen(out));
  });
}

char *func_realpath(char *o, char **argv, const char *) {
  return resolved_names(o, argv[0], realpath);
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
  return resolved_names(o, argv[0], abspath);
}
