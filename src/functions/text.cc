// Text functions (subst, patsubst, strip, findstring, filter, filter-out, sort,
// word, wordlist, words, firstword, lastword, join) and the substitution engines.
#include "functions/text.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "core/hash.h"
#include "core/misc.h"
#include "functions/function.h"
#include "reader/nameseq.h"
#include "variables/expand.h"

namespace {

// An array of n elements on the stack when small, else on the heap.
template <class T, size_t N>
struct small_array {
  // Elements start uninitialised and no destructors run on the heap copy, so T has to be a plain
  // type and the caller must fill an element before reading it.
  T local[N];
  T *p;
  explicit small_array(size_t n) : p(n <= N ? local : static_cast<T *>(xmalloc(n * sizeof(T)))) {}
  ~small_array() {
    if (p != local) free(p);
  }
  // A copied p would point into the other object's local array, or lead to the same heap block
  // being freed twice.
  small_array(const small_array &) = delete;
  small_array &operator=(const small_array &) = delete;
  T &operator[](size_t i) { return p[i]; }
};

}  // namespace

// Number of blank-separated words of s.
static unsigned int count_words(const char *s) {
  unsigned int n = 0;
  while (find_next_token(&s, nullptr) != nullptr) ++n;
  return n;
}

// The next word of *sp, NUL-terminated in place; *sp moves past its terminator.
static char *next_word_in_place(char **sp, unsigned int *lenp) {
  // For "a b" the first call writes a NUL over the blank and leaves *sp on "b". When no word is
  // left, null is returned and *sp does not move.
  const char *s = *sp;
  char *w = find_next_token(&s, lenp);
  if (w == nullptr) return nullptr;
  char *end = const_cast<char *>(s);
  // A word that ends the text already has its NUL. Stepping past it would make the next call read
  // beyond the string.
  if (*end != '\0') *end++ = '\0';
  *sp = end;
  return w;
}

// ---- Engines ----

char *subst_expand(char *o, const char *text, const char *subst, const char *replace,
                   unsigned int slen, unsigned int rlen, int by_word) {
  const char *t = text;
  const char *text_end = text + strlen(text);

  if (slen == 0 && !by_word) {
    // The empty string occurs once, at the end.
    o = variable_buffer_output(o, t, text_end - t);
    if (rlen > 0) o = variable_buffer_output(o, replace, rlen);
    return o;
  }

  // Each round copies the text before a match, then writes the replacement or the kept original.
  // When no further match is found, the rest is copied and the function returns.
  do {
    const char *p;
    // Searching for an empty string would match at t itself and never advance. Going to the end of
    // the next word keeps the loop moving.
    if (by_word && slen == 0)
      p = end_of_token(next_token(t));
    else {
      p = static_cast<const char *>(memmem(t, text_end - t, subst, slen));
      if (p == nullptr) return variable_buffer_output(o, t, text_end - t);
    }
    if (p > t) o = variable_buffer_output(o, t, p - t);

    // The character before the match is checked against the start of the whole text, not t, so it
    // counts even if an earlier match used it. Replacing the word "a" in "aa a" keeps both letters
    // of "aa" and changes only the last one.
    if (by_word &&
        ((p > text && !isblank_char(p[-1])) || (p[slen] != '\0' && !isblank_char(p[slen]))))
      o = variable_buffer_output(o, subst, slen);  // part of a longer word: keep it
    else if (rlen > 0)
      o = variable_buffer_output(o, replace, rlen);

    // The scan resumes after the match, so replaced text is not searched again: "aa" to "b" turns
    // "aaa" into "ba".
    t = p + slen;
  } while (*t != '\0');

  return o;
}

char *patsubst_expand_pat(char *o, const char *text, const char *pattern, const char *replace,
                          const char *pattern_percent, const char *replace_percent) {
  unsigned int replace_prepercent_len, replace_postpercent_len = 0;
  if (replace_percent) {
    // The pointer is one past the '%', hence the extra -1. For "%.o" the part before has length 0
    // and the part after has length 2.
    replace_prepercent_len = replace_percent - replace - 1;
    replace_postpercent_len = strlen(replace_percent);
  } else {
    // Without a '%' the whole replacement counts as the part before it, and nothing from the
    // matched word is carried over.
    replace_prepercent_len = strlen(replace);
  }

  if (pattern_percent == nullptr)
    // Whole words equal to the pattern are replaced.
    return subst_expand(o, text, pattern, replace, strlen(pattern), strlen(replace), 1);

  // With the pattern "%.c", fixed is 2. The word "foo.c" has 5 characters, so the 3 that '%'
  // stands for are copied between the two parts of the replacement.
  unsigned int pattern_prepercent_len = pattern_percent - pattern - 1;
  unsigned int pattern_postpercent_len = strlen(pattern_percent);
  unsigned int fixed = pattern_prepercent_len + pattern_postpercent_len;

  const char *t;
  unsigned int len;
  int doneany = 0;
  while ((t = find_next_token(&text, &len)) != nullptr) {
    // The length test must come first: it keeps both comparisons inside the word and stops prefix
    // and suffix from sharing characters. So "a%a" does not match the word "a".
    int fail =
        len < fixed || memcmp(t, pattern, pattern_prepercent_len) != 0 ||
        memcmp(t + len - pattern_postpercent_len, pattern_percent, pattern_postpercent_len) != 0;
    if (fail) {
      o = variable_buffer_output(o, t, len);
    } else {
      o = variable_buffer_output(o, replace, replace_prepercent_len);
      if (replace_percent) {
        o = variable_buffer_output(o, t + pattern_prepercent_len, len - fixed);
        o = variable_buffer_output(o, replace_percent, replace_postpercent_len);
      }
    }
    // A word replaced by nothing vanishes together with its separator.
    if (fail || replace_prepercent_len > 0 || replace_percent != nullptr) {
      o = variable_buffer_output(o, " ", 1);
      doneany = 1;
    }
  }
  // Takes back the separator after the last word. Without the flag, an empty result would remove a
  // character that was in the buffer before the call.
  if (doneany) --o;
  return o;
}

char *patsubst_expand(char *o, const char *text, char *pattern, char *replace) {
  // Both searches have to come before any length is measured, because they may shorten the strings
  // by removing backslashes. The strings must therefore be writable.
  const char *pattern_percent = find_percent(pattern);
  const char *replace_percent = find_percent(replace);
  if (pattern_percent) ++pattern_percent;
  if (replace_percent) ++replace_percent;
  return patsubst_expand_pat(o, text, pattern, replace, pattern_percent, replace_percent);
}

// Whether the word str[0..slen) matches prefix + '%' + suffix.
static inline bool matches_percent(const char *pattern, const char *percent, size_t plen,
                                   const char *str, size_t slen) {
  // Here percent points at the '%' itself, not past it. For "lib%.a" prelen is 3 and sufflen is 2,
  // so a word needs at least 5 characters; "lib.a" matches, with '%' standing for nothing.
  size_t prelen = percent - pattern;
  size_t sufflen = plen - prelen - 1;
  return slen >= prelen + sufflen && memcmp(str, pattern, prelen) == 0 &&
         memcmp(str + slen - sufflen, percent + 1, sufflen) == 0;
}

int pattern_matches(const char *pattern, const char *percent, const char *str) {
  if (percent == nullptr) {
    // Find the '%' in a private copy, since quoting backslashes are removed.
    size_t len = strlen(pattern) + 1;
    small_array<char, 256> copy(len);
    memcpy(copy.p, pattern, len);
    char *pc = find_percent(copy.p);
    // No unquoted '%' means an exact comparison, made with the copy after its backslashes are
    // gone, so a\%b matches the text "a%b".
    if (pc == nullptr) return strcmp(copy.p, str) == 0;
    return matches_percent(copy.p, pc, strlen(copy.p), str, strlen(str));
  }
  return matches_percent(pattern, percent, strlen(pattern), str, strlen(str));
}

// ---- Handlers ----

char *func_subst(char *o, char **argv, const char *) {
  return subst_expand(o, argv[2], argv[0], argv[1], strlen(argv[0]), strlen(argv[1]), 0);
}

char *func_patsubst(char *o, char **argv, const char *) {
  return patsubst_expand(o, argv[2], argv[0], argv[1]);
}

char *func_strip(char *o, char **argv, const char *) {
  const char *p = argv[0];
  int doneany = 0;
  for (;;) {
    while (is_white(*p)) ++p;
    if (*p == '\0') break;
    const char *word = p;
    while (*p != '\0' && !is_white(*p)) ++p;
    o = variable_buffer_output(o, word, p - word);
    o = variable_buffer_output(o, " ", 1);
    doneany = 1;
  }
  // As in the other word functions, the last blank is withdrawn only if a word was written.
  if (doneany) --o;
  return o;
}

char *func_findstring(char *o, char **argv, const char *) {
  // An empty search string is found in any text, but then zero bytes are written.
  if (strstr(argv[1], argv[0]) != nullptr) o = variable_buffer_output(o, argv[0], strlen(argv[0]));
  return o;
}

namespace {

// One word of the text being filtered.
struct a_word {
  struct a_word *next;   // next word in input order
  struct a_word *chain;  // previous word with the same text (when hashing)
  char *str;             // the word, NUL-terminated in place
  int length;
  int matched;
};

// One pattern of filter / filter-out.
struct a_pattern {
  struct a_pattern *next;
  char *str;      // NUL-terminated in place
  char *percent;  // its unquoted '%', or null
  int length;     // after quote removal
  char save_c;    // the character the NUL replaced
};

// Both hashes and the comparison use only str and length, so a look-up key needs no other field
// set.
unsigned long a_word_hash_1(const void *key) {
  const a_word *w = static_cast<const a_word *>(key);
  return string_n_hash_1(w->str, w->length);
}

unsigned long a_word_hash_2(const void *key) {
  const a_word *w = static_cast<const a_word *>(key);
  return string_n_hash_2(w->str, w->length);
}

int a_word_hash_cmp(const void *x, const void *y) {
  const a_word *a = static_cast<const a_word *>(x);
  const a_word *b = static_cast<const a_word *>(y);
  // Comparing lengths first means memcmp never reads past the shorter word.
  int result = a->length - b->length;
  if (result) return result;
  return memcmp(a->str, b->str, a->length);
}

}  // namespace

char *func_filter_filterout(char *o, char **argv, const char *funcname) {
  // Serves both functions. The flag is exactly 0 or 1 because it is later compared directly with
  // each word's matched field.
  int is_filter = strcmp(funcname, "filter") == 0;

  // Both lists must be counted before the loops below write NULs into them, since a count made
  // afterwards would stop at the first word.
  unsigned int npatterns = count_words(argv[0]);
  unsigned int nwords = count_words(argv[1]);
  small_array<a_pattern, 16> patterns(npatterns);
  small_array<a_word, 64> words(nwords);

  // Patterns, each NUL-terminated in place with its '%' found.
  unsigned int literals = 0;
  char *cp = argv[0];
  unsigned int len;
  for (unsigned int i = 0; i < npatterns; ++i) {
    const char *rest = cp;
    char *p = find_next_token(&rest, &len);
    a_pattern *pat = &patterns[i];
    pat->next = i + 1 < npatterns ? &patterns[i + 1] : nullptr;
    pat->str = p;
    pat->save_c = p[len];
    p[len] = '\0';
    // Moves past the overwritten separator, but stays put when the pattern was the last one and
    // the text ends there.
    cp = p + len + (pat->save_c != '\0');
    pat->percent = find_percent(p);
    if (pat->percent == nullptr) ++literals;
    pat->length = strlen(p);  // quote removal may have shortened it
  }

  cp = argv[1];
  for (unsigned int i = 0; i < nwords; ++i) {
    a_word *w = &words[i];
    w->str = next_word_in_place(&cp, &len);
    w->length = len;
    w->matched = 0;
    w->chain = nullptr;
    w->next = i + 1 < nwords ? &words[i + 1] : nullptr;
  }

  // With several literal patterns, hash the words so that each literal costs
  // one look-up instead of a pass over all the words.
  int hashing = literals >= 2 && static_cast<unsigned long>(literals) * nwords >= 10;
  struct hash_table a_word_table;
  // Two literals and five words reach the limit of 10 and are hashed; two literals and four words
  // give 8 and are compared directly.
  if (hashing) {
    hash_init(&a_word_table, nwords, a_word_hash_1, a_word_hash_2, a_word_hash_cmp);
    for (unsigned int i = 0; i < nwords; ++i) {
      a_word *w = &words[i];
      void **slot = hash_find_slot(&a_word_table, w);
      // The slot keeps the latest of several equal words, and chain leads back to the earlier
      // ones. For "a b a" it holds the third word, whose chain is the first, so one look-up
      // reaches both.
      if (!HASH_VACANT(*slot)) w->chain = static_cast<a_word *>(*slot);
      hash_insert_at(&a_word_table, w, slot);
    }
  }

  if (nwords > 0) {
    for (unsigned int pi = 0; pi < npatterns; ++pi) {
      a_pattern *pat = &patterns[pi];
      if (pat->percent != nullptr) {
        for (unsigned int i = 0; i < nwords; ++i)
          if (!words[i].matched &&
              matches_percent(pat->str, pat->percent, pat->length, words[i].str, words[i].length))
            words[i].matched = 1;
      } else if (hashing) {
        // The key lives only for this look-up and is never inserted in the table.
        a_word key;
        key.str = pat->str;
        key.length = pat->length;
        for (a_word *w = static_cast<a_word *>(hash_find_item(&a_word_table, &key)); w != nullptr;
             w = w->chain)
          w->matched = 1;
      } else {
        for (unsigned int i = 0; i < nwords; ++i)
          if (words[i].length == pat->length && memcmp(words[i].str, pat->str, pat->length) == 0)
            words[i].matched = 1;
      }
    }
  }

  int doneany = 0;
  // Walking the array in order keeps the input order and any duplicates. filter writes the words
  // marked 1 and filter-out those still at 0, so with no patterns filter gives nothing and
  // filter-out gives every word.
  for (unsigned int i = 0; i < nwords; ++i)
    if (words[i].matched == is_filter) {
      o = variable_buffer_output(o, words[i].str, words[i].length);
      o = variable_buffer_output(o, " ", 1);
      doneany = 1;
    }
  if (doneany) --o;

  for (a_pattern *pat = npatterns ? &patterns[0] : nullptr; pat != nullptr; pat = pat->next)
    pat->str[pat->length] = pat->save_c;
  if (hashing) hash_free(&a_word_table, 0);
  return o;
}

char *func_sort(char *o, char **argv, const char *) {
  unsigned int nwords = count_words(argv[0]);
  // Returning early is required, because the last line steps back over a blank without checking
  // that one was written.
  if (nwords == 0) return o;
  small_array<char *, 64> words(nwords);
  char *cp = argv[0];
  unsigned int len;
  for (unsigned int i = 0; i < nwords; ++i) words[i] = next_word_in_place(&cp, &len);

  // Only the pointers move. Equal words end up side by side, which the loop below needs to drop
  // repeats: "b a b" becomes "a b".
  std::sort(words.p, words.p + nwords,
            [](char *const &a, char *const &b) { return alpha_compare(&a, &b) < 0; });

  // Each run of equal words is written once.
  for (unsigned int i = 0; i < nwords; ++i)
    if (i == nwords - 1 || strcmp(words[i], words[i + 1]) != 0) {
      o = variable_buffer_output(o, words[i], strlen(words[i]));
      o = variable_buffer_output(o, " ", 1);
    }
  return o - 1;
}

// Ends the run unless s, stripped of white space, consists of decimal digits
// only; an empty s fails, one of white space alone passes (and counts as 0).
static void check_numeric(const char *s, const char *message) {
  const char *beg = s;
  const char *end = s + strlen(s);
  while (beg < end && is_white(*beg)) ++beg;
  while (end > beg && is_white(end[-1])) --end;
  // Stops at the first character that is not a digit, so "-1" and "1 2" are both refused; a blank
  // inside the number is not trimmed.
  for (; beg < end; ++beg)
    if (*beg < '0' || *beg > '9') break;
  if (beg < end || *s == '\0') fatal(expansion_floc(), "%s: '%s'", message, s);
}

// The decimal value of a checked numeric argument, saturated at INT_MAX.
static long read_number(const char *s) {
  while (is_white(*s)) ++s;
  long n = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    n = n * 10 + (*s - '0');
    // Clipping after every digit keeps the next multiplication small however long the number is:
    // with a 64-bit long, n stays below 22 billion before it is clipped again.
    if (n > INT_MAX) n = INT_MAX;
  }
  return n;
}

char *func_word(char *o, char **argv, const char *) {
  check_numeric(argv[0], _("non-numeric first argument to `word' function"));
  long i = read_number(argv[0]);
  // An argument of white space alone passes the numeric check and reads as 0, so it ends here too.
  if (i == 0)
    fatal(expansion_floc(), "%s", _("first argument to `word' function must be greater than 0"));

  const char *end_p = argv[1];
  const char *p;
  unsigned int len;
  // For word 2 of "a b c" the counter falls to 1 at "a" and to 0 at "b", which is written. An
  // index beyond the last word gives nothing.
  while ((p = find_next_token(&end_p, &len)) != nullptr)
    if (--i == 0) return variable_buffer_output(o, p, len);
  return o;
}

char *func_wordlist(char *o, char **argv, const char *) {
  check_numeric(argv[0], _("non-numeric first argument to `wordlist' function"));
  check_numeric(argv[1], _("non-numeric second argument to `wordlist' function"));
  long start = read_number(argv[0]);
  if (start < 1)
    fatal(expansion_floc(), "invalid first argument to `wordlist' function: `%d'",
          static_cast<int>(start));
  // Both ends are included: 2,4 gives 3 words. An end before the start gives zero or less and so
  // an empty result.
  long count = read_number(argv[1]) - start + 1;
  if (count <= 0) return o;

  const char *end_p = argv[2];
  const char *p;
  // The word is fetched before start is decreased, so the loop leaves p on the wanted word. With
  // 2,3 and "a b c d" it stops on "b", and the next loop moves end_p past "c".
  while ((p = find_next_token(&end_p, nullptr)) != nullptr && --start > 0) {
  }
  if (p == nullptr) return o;
  while (--count > 0 && find_next_token(&end_p, nullptr) != nullptr) {
  }
  // Copies one stretch of the original text, so the spacing between the chosen words is kept as
  // written.
  return variable_buffer_output(o, p, end_p - p);
}

char *func_words(char *o, char **argv, const char *) {
  char buf[24];
  int n = snprintf(buf, sizeof buf, "%d", static_cast<int>(count_words(argv[0])));
  return variable_buffer_output(o, buf, n);
}

char *func_firstword(char *o, char **argv, const char *) {
  const char *words = argv[0];
  unsigned int len;
  const char *p = find_next_token(&words, &len);
  if (p != nullptr) o = variable_buffer_output(o, p, len);
  return o;
}

char *func_lastword(char *o, char **argv, const char *) {
  // Scans from the end, so the words before the last are not visited. In "a bc " it passes the
  // blank, marks the end after "c" and backs up to "b"; a blank or empty text leaves both marks
  // equal and writes nothing.
  const char *s = argv[0];
  const char *p = s + strlen(s);
  while (p > s && isblank_char(p[-1])) --p;
  const char *end = p;
  while (p > s && !isblank_char(p[-1])) --p;
  if (end > p) o = variable_buffer_output(o, p, end - p);
  return o;
}

char *func_join(char *o, char **argv, const char *) {
  const char *list1 = argv[0];
  const char *list2 = argv[1];
  int doneany = 0;
  for (;;) {
    unsigned int len1, len2;
    // Both lists advance in each round, and a list that has run out simply adds nothing. Joining
    // "a b" with "1" gives "a1 b"; a length is read only when its word was found.
    const char *tp = find_next_token(&list1, &len1);
    const char *pp = find_next_token(&list2, &len2);
    if (tp == nullptr && pp == nullptr) break;
    if (tp != nullptr) o = variable_buffer_output(o, tp, len1);
    if (pp != nullptr) o = variable_buffer_output(o, pp, len2);
    o = variable_buffer_output(o, " ", 1);
    doneany = 1;
  }
  if (doneany) --o;
  return o;
}
