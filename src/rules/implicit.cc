// Implicit rule search: finding a pattern rule, possibly through a chain of
// intermediate files, for a target that has no recipe of its own.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "archive/ar.h"
#include "core/debug.h"
#include "core/hash.h"
#include "core/misc.h"
#include "core/strcache.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "reader/nameseq.h"
#include "rules/rule.h"
#include "rules/search_memo.h"
#include "search/dir.h"
#include "search/vpath.h"
#include "variables/expand.h"
#include "variables/target_vars.h"
#include "variables/variable.h"

namespace {

// One candidate: a rule and the target of it that matched.
struct tryrule {
  struct rule *rule;       // null once the candidate is dropped
  unsigned int matches;    // index of the matching target
  unsigned int stemlen;    // sort key: stem length, directory part included when split off
  unsigned int order;      // collection order, the tie-break
  char checked_lastslash;  // the file's directory part was split off before matching
  const char *stem;        // the stem in the file name, without the directory part
  size_t plain_stemlen;    // its length
};

// One accepted prerequisite of the rule being tried.
struct patdeps {
  const char *name;
  const char *pattern;  // intermediate: the target pattern of the rule that makes it
  struct file *file;    // intermediate: the record filled by the nested search
  unsigned int ignore_mtime : 1;
};

// A name produced by the second expansion of a prerequisite link, before it is checked.
// Most candidates are rejected, so a name is interned only once it is accepted.
struct candidate_name {
  std::string name;
  bool order_only;
  bool own_text;         // the link's text unchanged (no % replaced)
  const char *interned;  // the name in the string cache
};

// The file name split for matching: the whole name and its directory part.
struct match_name {
  const char *filename;
  size_t namelen;
  const char *lastslash;  // last '/', or null when there is no directory part
  size_t pathlen;         // length of the directory part, '/' included
};

// One target pattern of a rule in the list, with what matching needs of its text.
struct rule_target {
  struct rule *rule;
  unsigned int ti;         // index in rule->targets
  unsigned int prefixlen;  // length of the text before the %
  unsigned int suffixlen;  // length of the text after the %
  bool has_slash;          // the pattern names a directory: the file's is not split off
  bool match_all;          // the pattern is a bare %
  bool anything;           // the rule is non-terminal with a bare % target (matches_anything)
  int before_last;         // the byte before the last of the text after the %, or -1
};

// The targets that a name ending with one byte may match, in the order a search tries
// them: longest fixed text first (the shortest stem), list order among equals.  That is
// the order of the candidates whatever the name, since a stem's length is the name's
// less the target's fixed text.
struct target_list {
  std::vector<rule_target> targets;
  bool second_expansion = false;  // a rule here has a prerequisite awaiting second expansion
};

// The targets of the pattern rules, kept apart by the last byte of the text after
// their %: a name can only match a target whose suffix is empty or ends with the
// name's last byte, so a search need not try the others.
struct target_index {
  unsigned long built_for = ~0UL;        // pattern_rule_changes when built
  target_list by_last_byte[256];         // suffix empty or ending with the byte
  bool filled[256] = {};                 // by_last_byte[c] is up to date
};

}  // namespace

static target_index targets_by_suffix;

static bool matches_anything(const struct rule *rule);

// The targets that a name ending with byte c may match, in the order they are tried.
static const target_list &targets_ending_with(unsigned char c) {
  target_index &ix = targets_by_suffix;
  if (ix.built_for != pattern_rule_changes) {
    for (int i = 0; i < 256; ++i) {
      ix.by_last_byte[i].targets.clear();
      ix.by_last_byte[i].second_expansion = false;
      ix.filled[i] = false;
    }
    ix.built_for = pattern_rule_changes;
  }
  target_list &list = ix.by_last_byte[c];
  if (!ix.filled[c]) {
    for (struct rule *rule = pattern_rules; rule != nullptr; rule = rule->next) {
      bool listed = false;
      for (unsigned int ti = 0; ti < rule->num; ++ti) {
        const char *suffix = rule->suffixes[ti];
        size_t suffixlen = rule->lens[ti] - static_cast<size_t>(suffix - rule->targets[ti]);
        if (suffixlen == 0 || static_cast<unsigned char>(suffix[suffixlen - 1]) == c) {
          const char *target = rule->targets[ti];
          unsigned int prefixlen = static_cast<unsigned int>(suffix - 1 - target);
          list.targets.push_back({rule, ti, prefixlen, static_cast<unsigned int>(suffixlen),
                                  strchr(target, '/') != nullptr,
                                  prefixlen == 0 && suffixlen == 0, matches_anything(rule),
                                  suffixlen >= 2 ? static_cast<unsigned char>(suffix[suffixlen - 2])
                                                 : -1});
          listed = true;
        }
      }
      if (listed)
        for (const struct dep *d = rule->deps; d != nullptr; d = d->next)
          if (d->need_2nd_expansion) list.second_expansion = true;
    }
    std::stable_sort(list.targets.begin(), list.targets.end(),
                     [](const rule_target &a, const rule_target &b) {
                       return a.prefixlen + a.suffixlen > b.prefixlen + b.suffixlen;
                     });
    ix.filled[c] = true;
  }
  return list;
}

// The trace of the rules skipped because a nested search is using them, one line
// each, as a walk of the whole list would print it.
static void trace_rules_in_use(unsigned int depth) {
  if (!ISDB(DEBUG_IMPLICIT)) return;
  for (struct rule *rule = pattern_rules; rule != nullptr; rule = rule->next)
    if (rule->in_use && (rule->deps == nullptr || rule->cmds != nullptr))
      DBS(DEBUG_IMPLICIT, depth, "Avoiding implicit rule recursion.\n");
}

int stemlen_compare(const void *v1, const void *v2) {
  const tryrule *r1 = static_cast<const tryrule *>(v1);
  const tryrule *r2 = static_cast<const tryrule *>(v2);
  if (r1->stemlen != r2->stemlen) return r1->stemlen < r2->stemlen ? -1 : 1;
  return r1->order < r2->order ? -1 : (r1->order > r2->order ? 1 : 0);
}

// The next word of a prerequisite text that awaits second expansion, with its length in *length;
// null at the end.  References stay inside a word; a "|" ends the word just after itself.
const char *get_next_word(const char *buffer, unsigned int *length) {
  const char *p = buffer;
  while (*p == ' ' || *p == '\t') ++p;
  const char *beg = p;
  if (*p == '\0') return nullptr;

  while (*p != '\0' && *p != ' ' && *p != '\t') {
    if (*p == '|') {
      ++p;
      break;
    }
    if (*p == '$') {
      ++p;
      if (*p == '(' || *p == '{') {
        char open = *p, close = open == '(' ? ')' : '}';
        int count = 1;
        for (++p; *p != '\0' && count > 0; ++p) {
          if (*p == open)
            ++count;
          else if (*p == close)
            --count;
        }
        continue;
      }
      if (*p != '\0') ++p;  // $$ or a one-character reference
      continue;
    }
    ++p;
  }

  if (length) *length = static_cast<unsigned int>(p - beg);
  return beg;
}

// Computes the stem of the file name for the target `rt`; false when the target does not
// match.  `split` reports whether the directory part was split off.
static bool match_indexed_target(const match_name &m, const rule_target &rt, const char **stemp,
                                 size_t *stemlenp, bool *split) {
  size_t tlen = static_cast<size_t>(rt.prefixlen) + rt.suffixlen + 1;
  if (memo_recording) memo_length_below(tlen, tlen > m.namelen);
  if (tlen > m.namelen) return false;
  const char *target = rt.rule->targets[rt.ti];
  const char *stem = m.filename + rt.prefixlen;
  size_t stemlen = m.namelen - tlen + 1;
  *split = false;
  if (m.lastslash != nullptr && !rt.has_slash) {
    // pathlen > namelen - tlen + 1: the name is shorter than pathlen + tlen - 1.
    if (memo_recording) memo_length_below(m.pathlen + tlen - 1, m.pathlen > stemlen);
    if (m.pathlen > stemlen) return false;
    *split = true;
    stem += m.pathlen;
    stemlen -= m.pathlen;
  }
  if (memo_recording && rt.prefixlen > 0)
    memo_compared(m.filename, static_cast<size_t>(stem - m.filename) - rt.prefixlen, target,
                  rt.prefixlen, false);
  if (rt.prefixlen > 0 && memcmp(stem - rt.prefixlen, target, rt.prefixlen) != 0) return false;
  if (memo_recording)
    memo_compared(m.filename, static_cast<size_t>(stem + stemlen - m.filename),
                  rt.rule->suffixes[rt.ti], rt.suffixlen, true);
  if (memcmp(stem + stemlen, rt.rule->suffixes[rt.ti], rt.suffixlen) != 0) return false;
  *stemp = stem;
  *stemlenp = stemlen;
  return true;
}

// Builds a prerequisite name from a pattern: directory part, text around %, the stem.
static std::string build_name(const char *dirpart, size_t dirlen, const char *pattern,
                              const char *percent, const std::string &stem) {
  std::string name(dirpart, dirlen);
  name.append(pattern, static_cast<size_t>(percent - pattern));
  name.append(stem);
  name.append(percent + 1);
  return name;
}

// Names of a prerequisite link awaiting second expansion, expanded in the file's scope.
static void expand_2nd_link(struct file *file, const struct dep *link, const char *dirpart,
                            size_t dirlen, std::vector<candidate_name> &names) {
  bool order_only = link->ignore_mtime;
  unsigned int len;
  for (const char *p = link->name; (p = get_next_word(p, &len)) != nullptr; p += len) {
    std::string word(p, len);
    if (word == "|" && !order_only) {
      order_only = true;
      continue;
    }
    size_t pct = word.find('%');
    bool had_percent = pct != std::string::npos;
    if (had_percent) word.replace(pct, 1, "$*");

    char *expanded = allocated_variable_expand_for_file(word.c_str(), file);
    std::string prefix = had_percent ? std::string(dirpart, dirlen) : std::string();
    char *ptr = expanded;
    bool word_order_only = order_only;
    for (;;) {
      struct dep *d = PARSE_FILE_SEQ(&ptr, dep, word_order_only ? 0 : '|',
                                     prefix.empty() ? nullptr : prefix.c_str(), 0);
      for (struct dep *n = d; n != nullptr; n = n->next)
        names.push_back({n->name, word_order_only, false, n->name});
      free_dep_chain(d);
      if (*ptr != '|') break;
      ++ptr;
      word_order_only = order_only = true;
    }
    free(expanded);
  }
}

// Frees the temporary records of intermediate files accepted for a rule that failed,
// with the prerequisite and also-make links their own searches gave them.
static void drop_intermediates(std::vector<patdeps> &accepted) {
  for (patdeps &pd : accepted)
    if (pd.file != nullptr) {
      if (pd.file->variables != nullptr) free_variable_set(pd.file->variables);
      if (pd.file->pat_variables != nullptr) free_variable_set(pd.file->pat_variables);
      free_dep_chain(pd.file->deps);
      free_dep_chain(pd.file->also_make);
      free(pd.file);
      pd.file = nullptr;
    }
  accepted.clear();
}

// Adds the accepted prerequisites to `file`, entering intermediates as real records.
static void attach_prereqs(struct file *file, const struct rule *rule,
                           std::vector<patdeps> &accepted, unsigned int recursions) {
  for (auto it = accepted.rbegin(); it != accepted.rend(); ++it) {
    patdeps &pd = *it;
    struct dep *d = alloc_dep();
    d->ignore_mtime = pd.ignore_mtime;

    if (pd.file != nullptr) {
      struct file *imf = pd.file;
      struct file *f = lookup_file(pd.name);
      if (f != nullptr) {
        f->precious = 1;  // a prerequisite of something else too: keep it
        // The record was entered during this search, by an earlier adoption of the same
        // intermediate: the links that one gave it are replaced.
        if (f->deps != imf->deps) free_dep_chain(f->deps);
        if (f->also_make != imf->also_make) free_dep_chain(f->also_make);
      } else {
        f = enter_file(pd.name);
      }
      f->deps = imf->deps;
      f->cmds = imf->cmds;
      f->stem = imf->stem;
      f->variables = imf->variables;
      f->pat_variables = imf->pat_variables;
      f->pat_searched = imf->pat_searched;
      f->also_make = imf->also_make;
      f->is_target = 1;
      f->intermediate = 1;
      f->tried_implicit = 1;
      struct file *pf = lookup_file(pd.pattern);
      if (pf != nullptr && pf->precious) f->precious = 1;
      for (struct dep *dd = f->deps; dd != nullptr; dd = dd->next) {
        if (dd->name != nullptr) {
          dd->file = lookup_or_enter_file(dd->name);  // interned when attached
          dd->name = nullptr;
        }
        dd->file->tried_implicit |= dd->changed;
      }
      free(imf);
      pd.file = nullptr;
    }

    const char *name = strcache_add(pd.name);
    if (recursions > 0) {
      d->name = name;
    } else {
      struct file *f = lookup_file(name);
      d->file = f != nullptr ? f : enter_file(name);
    }

    if (pd.pattern == nullptr && rule->terminal) {
      if (d->file != nullptr)
        d->file->tried_implicit = 1;
      else
        d->changed = 1;
    }

    d->next = file->deps;
    file->deps = d;
  }
}

// The names check_name marked impossible, while a replay is checked.
static std::vector<std::string> *marked_names;

// The string_strong_hash values of a prerequisite name and of its file part, found
// from the pieces the name was built of.
struct name_tags {
  unsigned long full;
  unsigned long file;
  void *dir;      // the record of the name's directory (directory_part)
  size_t dirlen;  // length of the name's part up to its last '/'
};

// Checks one prerequisite name of the rule being tried, accepting it into `accepted`;
// false when the rule fails.  `own_text`: the name is the link's text unchanged.
// `tags`, when not null, are the name's hashes; the name then starts with neither
// "./" nor NUL.  `interned`: the name's copy in the string cache, or null when it is
// to be interned only if accepted.
static bool check_name(const char *name, const char *interned, const name_tags *tags,
                       bool order_only, bool own_text, struct file *file, tryrule &tr,
                       bool intermed_ok, unsigned int depth, unsigned int recursions,
                       std::vector<patdeps> &accepted) {
  if (memo_recording) memo_checked(name);
  struct known_name known;
  if (tags != nullptr
          ? file_impossible_p_or_known_in(tags->dir, name + tags->dirlen, tags->file, &known)
          : file_impossible_p_or_known(name, &known)) {
    if (memo_recording) memo_rejected_impossible(name);
    if (own_text)
      DBS(DEBUG_IMPLICIT, depth, "Rejecting impossible rule prerequisite `%s'.\n", name);
    else
      DBS(DEBUG_IMPLICIT, depth, "Rejecting impossible implicit prerequisite `%s'.\n", name);
    tr.rule = nullptr;
    return false;
  }

  if (own_text)
    DBS(DEBUG_IMPLICIT, depth, "Trying rule prerequisite `%s'.\n", name);
  else
    DBS(DEBUG_IMPLICIT, depth, "Trying implicit prerequisite `%s'.\n", name);

  patdeps pd = {nullptr, nullptr, nullptr, order_only};

  for (struct dep *d = file->deps; d != nullptr; d = d->next)
    if (strcmp(dep_name(d), name) == 0) {
      if (memo_recording) memo_give_up();
      pd.name = interned != nullptr ? interned : strcache_add(name);
      accepted.push_back(pd);
      return true;
    }

  // Nothing between here and the file_impossible_p above changes the directory cache.
  struct file *f = tags != nullptr ? lookup_file_tagged(name, tags->full) : lookup_file(name);
  if (f != nullptr || known_file_exists_p(name, &known)) {
    if (memo_recording) memo_give_up();
    pd.name = interned != nullptr ? interned : strcache_add(name);
    accepted.push_back(pd);
    return true;
  }

  const char *vname = vpath_search(name, nullptr, nullptr, nullptr);
  if (vname != nullptr) {
    if (memo_recording) memo_give_up();
    DBS(DEBUG_IMPLICIT, depth, "Found prerequisite `%s' as VPATH `%s'\n", name, vname);
    pd.name = interned != nullptr ? interned : strcache_add(name);
    accepted.push_back(pd);
    return true;
  }

  if (intermed_ok) {
    DBS(DEBUG_IMPLICIT, depth, "Looking for a rule with intermediate file `%s'.\n", name);
    // Most nested searches fail: their record lives on the stack and goes to the heap
    // only when it is kept.
    struct file imf;
    memset(&imf, 0, sizeof imf);
    imf.name = name;
    if (memo_recording) memo_nested_start();
    bool found = pattern_search(&imf, 0, depth + 1, recursions + 1);
    if (memo_recording) memo_nested_end(found);
    if (found) {
      pd.name = interned != nullptr ? interned : strcache_add(name);
      pd.pattern = imf.name;
      imf.name = pd.name;
      pd.file = static_cast<struct file *>(xmalloc(sizeof(struct file)));
      memcpy(pd.file, &imf, sizeof imf);
      accepted.push_back(pd);
      return true;
    }
    if (imf.variables != nullptr) free_variable_set(imf.variables);
    if (imf.pat_variables != nullptr) free_variable_set(imf.pat_variables);
    file_impossible(name);
    if (memo_recording) memo_marked_impossible(name);
    if (marked_names != nullptr) marked_names->push_back(name);
  }
  return false;
}

namespace {

// The work areas of one search.  Each nesting level keeps its own from search to
// search, so that once they have grown a search allocates nothing.
struct search_area {
  std::vector<tryrule> tryrules;
  std::vector<patdeps> accepted;
  std::vector<candidate_name> names;  // the names of a link awaiting second expansion
  std::string name;                   // a prerequisite name built from a pattern
  std::string stem;                   // the stem being tried
  // The hash states after the directory part and the stem, and after the stem alone,
  // of the last stem whose names were hashed in pieces: many rules of one search try
  // the same stem.  Reset by each search: the stem is known by its place in the name.
  const char *hashed_stem;  // null when none, or the stem holds a '/'
  size_t hashed_stemlen;
  size_t hashed_dirlen;
  bool hashed_ok;  // the stem has no '/'
  unsigned long dir_stem_state;
  unsigned long stem_state;
  bool dir_hashed;  // dir_state holds the hash state after the directory part
  unsigned long dir_state;
  void *dir_record;  // the directory part's record once asked for, or null
  void *dot_record;  // that of ".", for names with no directory part
};

}  // namespace

// One area per search in progress, innermost last; a deque, so that the areas of
// outer searches stay where they are while nested ones are added.
static std::deque<search_area> search_areas;
static unsigned int searches_in_progress;

// Builds into `out` a prerequisite name from a pattern: directory part, text around %,
// the stem.
static void build_name_into(std::string &out, const char *dirpart, size_t dirlen,
                            const char *pattern, const char *percent, const std::string &stem) {
  size_t before = static_cast<size_t>(percent - pattern);
  size_t after = strlen(percent + 1);
  out.resize(dirlen + before + stem.size() + after);
  char *p = &out[0];
  memcpy(p, dirpart, dirlen);
  memcpy(p + dirlen, pattern, before);
  memcpy(p + dirlen + before, stem.data(), stem.size());
  memcpy(p + dirlen + before + stem.size(), percent + 1, after);
}

// The hashes of the name built from `pattern` (its % at `percent`) for candidate `tr`,
// computed from the pieces when the pattern starts with its % and neither the stem nor
// the text after the % holds a '/' (the file part is then the stem and that text);
// false when they are not.
static bool tags_in_pieces(search_area &area, const char *dirpart, size_t dirlen, const tryrule &tr,
                           const char *pattern, const char *percent, name_tags *tags) {
  if (percent != pattern) return false;
  if (area.hashed_stem != tr.stem || area.hashed_stemlen != tr.plain_stemlen ||
      area.hashed_dirlen != dirlen) {
    area.hashed_stem = tr.stem;
    area.hashed_stemlen = tr.plain_stemlen;
    area.hashed_dirlen = dirlen;
    // With no directory part the name holds no '/', so cannot start with "./".
    area.hashed_ok = memchr(tr.stem, '/', tr.plain_stemlen) == nullptr &&
                     !(dirlen > 0 && dirpart[0] == '.' && dirpart[1] == '/');
    if (area.hashed_ok) {
      if (dirlen > 0 && !area.dir_hashed) {
        area.dir_state = string_strong_more(STRONG_HASH_START, dirpart, dirlen);
        area.dir_hashed = true;
      }
      area.stem_state = STRONG_HASH_START;
      area.dir_stem_state = dirlen > 0 ? area.dir_state : STRONG_HASH_START;
      string_strong_more_2(&area.dir_stem_state, &area.stem_state, tr.stem, tr.plain_stemlen);
    }
  }
  if (!area.hashed_ok) return false;
  const char *after = percent + 1;
  size_t afterlen = strlen(after);
  if (memchr(after, '/', afterlen) != nullptr) return false;
  if (dirlen == 0 && tr.plain_stemlen == 0 && afterlen == 0) return false;  // the empty name
  void *&dir = dirlen > 0 ? area.dir_record : area.dot_record;
  if (dir == nullptr) dir = directory_part(dirpart, dirlen);
  tags->dir = dir;
  tags->dirlen = dirlen;
  tags->full = area.dir_stem_state;
  tags->file = area.stem_state;
  string_strong_more_2(&tags->full, &tags->file, after, afterlen);
  return true;
}

// The name to match for `file` and its directory part (none for an archive member).
static match_name name_to_match(const struct file *file, int archive) {
  match_name m;
  m.filename = archive ? strchr(file->name, '(') : file->name;
  m.namelen = strlen(m.filename);
  m.lastslash = nullptr;
  m.pathlen = 0;
  if (!archive && !ar_name(m.filename)) {
    const char *slash = strrchr(m.filename, '/');
    if (slash != nullptr && slash[1] != '\0') {
      m.lastslash = slash;
      m.pathlen = static_cast<size_t>(slash - m.filename) + 1;
    }
  }
  return m;
}

// Whether `rule` is non-terminal and has a target that is a bare %: a specific match
// keeps such a rule out.
static bool matches_anything(const struct rule *rule) {
  if (rule->terminal) return false;
  for (unsigned int ti = 0; ti < rule->num; ++ti)
    if (rule->targets[ti][0] == '%' && rule->targets[ti][1] == '\0') return true;
  return false;
}

// Whether target `rt` makes a candidate for the name: false when its rule is left out
// or the target does not match.  Sets *specific when a target other than a bare %
// matched; fills `tr` (its order excepted) for a candidate.
static bool candidate_of(const match_name &m, const rule_target &rt, unsigned int recursions,
                         bool *specific, tryrule &tr) {
  struct rule *rule = rt.rule;
  // The name must end with the text after the %; its last byte was used to find the
  // target.  Turned away here at once unless the comparisons are being recorded.
  if (rt.before_last >= 0 && !memo_recording && m.namelen >= 2 &&
      static_cast<unsigned char>(m.filename[m.namelen - 2]) != rt.before_last)
    return false;
  if (rule->deps != nullptr && rule->cmds == nullptr) return false;
  if (rule->in_use) return false;
  if (recursions > 0 && rt.match_all && !rule->terminal) return false;
  const char *stem;
  size_t stemlen;
  bool split;
  if (!match_indexed_target(m, rt, &stem, &stemlen, &split)) return false;
  if (!rt.match_all) *specific = true;
  if (rule->deps == nullptr && rule->cmds == nullptr) return false;
  tr.rule = rule;
  tr.matches = rt.ti;
  tr.stemlen = static_cast<unsigned int>(stemlen + (split ? m.pathlen : 0));
  tr.checked_lastslash = split;
  tr.stem = stem;
  tr.plain_stemlen = stemlen;
  return true;
}

// Whether candidate `rt` is dropped for a match-anything rule once `specific` tells
// whether a specific target matched.  A rule with a bare % target that matched through
// another target set `specific` itself; bare % targets come last in a list, so
// `specific` is final when one is reached.
static bool dropped_as_anything(const rule_target &rt, bool specific) {
  return rt.anything && (specific || !rt.match_all);
}

// Collects into `tryrules`, shortest stem first, the rules with a target that matches
// the name, without the match-anything ones when a specific target matched; returns
// whether one did.
static bool collect_candidates(const match_name &m, unsigned int depth, unsigned int recursions,
                               std::vector<tryrule> &tryrules) {
  tryrules.clear();
  bool specific_rule_matched = false;
  trace_rules_in_use(depth);
  // An empty name matches no target (each has a %).
  if (m.namelen == 0) return false;
  if (memo_recording) memo_compared(m.filename, m.namelen - 1, m.filename + m.namelen - 1, 1, true);
  const target_list &list = targets_ending_with(static_cast<unsigned char>(m.filename[m.namelen - 1]));
  for (const rule_target &rt : list.targets) {
    tryrule tr;
    if (!candidate_of(m, rt, recursions, &specific_rule_matched, tr)) continue;
    if (dropped_as_anything(rt, specific_rule_matched)) continue;
    tr.order = static_cast<unsigned int>(tryrules.size());
    tryrules.push_back(tr);
  }
  return specific_rule_matched;
}

// Tries candidate `tr` for `file` in one pass (intermediate files allowed in the
// second), leaving its prerequisites in area.accepted and its stem in area.stem; true
// when the rule applies.  `vars_initialized` tells whether the file's variables have
// been set up by an earlier rule of this search.
static bool try_rule(struct file *file, const match_name &m, tryrule &tr, bool intermed_ok,
                     unsigned int depth, unsigned int recursions, search_area &area,
                     bool &vars_initialized) {
  struct rule *rule = tr.rule;
  const char *stemp = tr.stem;
  size_t stemlen = tr.plain_stemlen;
  const char *dirpart = m.filename;
  size_t dirlen = tr.checked_lastslash ? m.pathlen : 0;

  DBS(DEBUG_IMPLICIT, depth, "Trying pattern rule with stem `%.*s'.\n", static_cast<int>(stemlen),
      stemp);
  std::string &stem = area.stem;
  stem.assign(stemp, stemlen);

  if (rule->deps == nullptr) return true;

  file->stem = stem.c_str();
  if (memo_recording) memo_stem_touched();
  rule->in_use = 1;
  std::vector<patdeps> &accepted = area.accepted;
  accepted.clear();
  bool failed = false;
  bool star_defined = false;

  for (struct dep *link = rule->deps; link != nullptr && !failed; link = link->next) {
    if (!link->need_2nd_expansion) {
      if (accepted.size() + 1 > max_pattern_deps)
        max_pattern_deps = static_cast<unsigned int>(accepted.size() + 1);
      if (memo_recording) memo_pattern_deps(static_cast<unsigned int>(accepted.size() + 1));
      const char *percent = strchr(link->name, '%');
      if (percent == nullptr) {
        if (memo_recording) memo_give_up();
        failed = !check_name(link->name, link->name, nullptr, link->ignore_mtime, true, file, tr,
                             intermed_ok, depth, recursions, accepted);
      } else {
        build_name_into(area.name, dirpart, dirlen, link->name, percent, stem);
        if (memo_recording)
          memo_built(dirlen, link->name, percent, static_cast<size_t>(stemp - m.filename), stemlen);
        name_tags tags;
        bool tagged = tags_in_pieces(area, dirpart, dirlen, tr, link->name, percent, &tags);
        // A built name goes into the string cache, whose statistics -p lists; a run
        // without the listing interns only the names it keeps.
        const char *interned = print_data_base_flag ? strcache_add(area.name.c_str()) : nullptr;
        failed = !check_name(area.name.c_str(), interned, tagged ? &tags : nullptr,
                             link->ignore_mtime, false, file, tr, intermed_ok, depth, recursions,
                             accepted);
      }
      continue;
    }

    if (memo_recording) memo_give_up();
    if (!vars_initialized) {
      initialize_file_variables(file, 0);
      set_file_variables(file);
      vars_initialized = star_defined = true;
    } else if (!star_defined) {
      define_variable_for_file("*", 1, stem.c_str(), o_automatic, 0, file);
      star_defined = true;
    }
    std::vector<candidate_name> &names = area.names;
    names.clear();
    expand_2nd_link(file, link, dirpart, dirlen, names);
    if (accepted.size() + names.size() > max_pattern_deps)
      max_pattern_deps = static_cast<unsigned int>(accepted.size() + names.size());
    for (const candidate_name &cn : names)
      if (!check_name(cn.name.c_str(), cn.interned, nullptr, cn.order_only, cn.own_text, file, tr,
                      intermed_ok, depth, recursions, accepted)) {
        failed = true;
        break;
      }
  }

  file->stem = nullptr;
  rule->in_use = 0;
  if (failed) drop_intermediates(accepted);
  return !failed;
}

// Gives `file` the rule of candidate `found`, which matched with the stem in `stem`:
// its prerequisites, recipe and full stem, and the other targets of the rule as files
// made by the same run.
static void adopt_rule(struct file *file, const match_name &m, const tryrule &found,
                       const std::string &stem, std::vector<patdeps> &accepted,
                       unsigned int recursions) {
  struct rule *rule = found.rule;
  std::string fullstem = found.checked_lastslash ? std::string(m.filename, m.pathlen) + stem : stem;

  if (recursions > 0) file->name = rule->targets[found.matches];

  attach_prereqs(file, rule, accepted, recursions);

  file->stem = strcache_add(fullstem.c_str());
  file->cmds = rule->cmds;
  file->is_target = 1;
  struct file *pf = lookup_file(rule->targets[found.matches]);
  if (pf != nullptr && pf->precious) file->precious = 1;

  // The other targets of a multi-target rule are made by the same recipe run.
  for (unsigned int ti = 0; ti < rule->num; ++ti) {
    if (ti == found.matches) continue;
    const char *target = rule->targets[ti];
    const char *percent = rule->suffixes[ti] - 1;
    struct file *f = enter_file(strcache_add(build_name("", 0, target, percent, fullstem).c_str()));
    struct dep *d = alloc_dep();
    d->file = f;
    d->next = file->also_make;
    file->also_make = d;
    pf = lookup_file(target);
    if (pf != nullptr && pf->precious) f->precious = 1;
    f->is_target = 1;
  }
}

// The first pass (no intermediate files) over the candidates as they are collected,
// stopping at the first rule that applies: the rules after it need not be matched.
// Trying a rule in this pass starts no nested search and, with no prerequisite
// awaiting second expansion among the candidates, expands nothing, so it changes
// nothing that collecting the rest looks at; the candidates and the rules tried are
// those of collecting first.  Leaves the candidates collected in area.tryrules; returns
// the one that applies, or null.
static tryrule *first_pass_collecting(struct file *file, const match_name &m, unsigned int depth,
                                      unsigned int recursions, search_area &area,
                                      bool &vars_initialized) {
  std::vector<tryrule> &tryrules = area.tryrules;
  tryrules.clear();
  trace_rules_in_use(depth);
  if (memo_recording) memo_compared(m.filename, m.namelen - 1, m.filename + m.namelen - 1, 1, true);
  bool specific = false;
  const target_list &list = targets_ending_with(static_cast<unsigned char>(m.filename[m.namelen - 1]));
  for (const rule_target &rt : list.targets) {
    tryrule tr;
    if (!candidate_of(m, rt, recursions, &specific, tr)) continue;
    if (dropped_as_anything(rt, specific)) continue;
    tr.order = static_cast<unsigned int>(tryrules.size());
    tryrules.push_back(tr);
    if (try_rule(file, m, tryrules.back(), false, depth, recursions, area, vars_initialized))
      return &tryrules.back();
  }
  return nullptr;
}

// pattern_search on the work area of its nesting level.
static int search_in_area(struct file *file, int archive, unsigned int depth,
                          unsigned int recursions, search_area &area) {
  match_name m = name_to_match(file, archive);
  area.accepted.clear();  // what an earlier search on this area accepted
  area.hashed_stem = nullptr;
  area.dir_hashed = false;
  area.dir_record = area.dot_record = nullptr;
  std::vector<tryrule> &tryrules = area.tryrules;
  tryrule *found = nullptr;
  bool vars_initialized = false;
  int first_pass = 0;
  if (m.namelen > 0 && !targets_ending_with(static_cast<unsigned char>(m.filename[m.namelen - 1]))
                            .second_expansion) {
    found = first_pass_collecting(file, m, depth, recursions, area, vars_initialized);
    first_pass = 1;
  } else {
    collect_candidates(m, depth, recursions, tryrules);
  }
  if (tryrules.empty()) return 0;

  for (int pass = first_pass; pass < 2 && found == nullptr; ++pass) {
    bool intermed_ok = pass == 1;
    for (tryrule &tr : tryrules) {
      if (tr.rule == nullptr || (intermed_ok && tr.rule->terminal)) continue;
      if (try_rule(file, m, tr, intermed_ok, depth, recursions, area, vars_initialized)) {
        found = &tr;
        break;
      }
    }
  }
  if (found == nullptr) return 0;

  adopt_rule(file, m, *found, area.stem, area.accepted, recursions);
  return 1;
}

// With ZUQ_CHECK_SEARCH_MEMO in the environment, every replay is preceded by the search it
// stands for, which must fail and mark the same names impossible in the same order; with
// the value "count", the number of replays checked is written to standard error at exit.
static const char *const memo_check_mode = getenv("ZUQ_CHECK_SEARCH_MEMO");
static const bool memo_checking = memo_check_mode != nullptr;
static unsigned long replays_checked;

static void report_replays_checked() {
  fprintf(stderr, "search memo: %lu replays checked\n", replays_checked);
}

static void check_replay(struct file *file) {
  std::vector<std::string> expect, got;
  unsigned int deps;
  bool stem_cleared;
  if (!memo_would_replay(file, &expect, &deps, &stem_cleared)) return;
  if (replays_checked++ == 0 && strcmp(memo_check_mode, "count") == 0)
    atexit(report_replays_checked);
  const char *stem = file->stem;
  unsigned int max_deps = max_pattern_deps;
  max_pattern_deps = 0;
  marked_names = &got;
  if (searches_in_progress == search_areas.size()) search_areas.emplace_back();
  search_area &area = search_areas[searches_in_progress];
  ++searches_in_progress;  // nothing is recorded or replayed inside
  int found = search_in_area(file, 0, 0, 0, area);
  --searches_in_progress;
  marked_names = nullptr;
  bool same = !found && got == expect && max_pattern_deps == deps &&
              (stem_cleared ? file->stem == nullptr : file->stem == stem);
  if (max_pattern_deps < max_deps) max_pattern_deps = max_deps;
  if (!same) {
    fprintf(stderr, "search memo: replay for `%s' differs from the search (found %d, %zu/%zu names)\n",
            file->name, found, got.size(), expect.size());
    for (size_t i = 0; i < got.size() || i < expect.size(); ++i)
      fprintf(stderr, "  %s | %s\n", i < got.size() ? got[i].c_str() : "-",
              i < expect.size() ? expect[i].c_str() : "-");
    abort();
  }
}

int pattern_search(struct file *file, int archive, unsigned int depth, unsigned int recursions) {
  if (searches_in_progress == search_areas.size()) search_areas.emplace_back();
  // A leaf searched for at the top may be answered by a failed search remembered.
  bool top = searches_in_progress == 0 && recursions == 0 && !archive;
  if (top && memo_checking) check_replay(file);
  if (top && memo_replay(file)) return 0;
  search_area &area = search_areas[searches_in_progress];
  ++searches_in_progress;
  int found = search_in_area(file, archive, depth, recursions, area);
  --searches_in_progress;
  if (top) memo_search_done(found != 0);
  return found;
}

int try_implicit_rule(struct file *file, unsigned int depth) {
  DBS(DEBUG_IMPLICIT, depth, "Looking for an implicit rule for `%s'.\n", file->name);
  if (pattern_search(file, 0, depth, 0)) return 1;

  if (ar_name(file->name)) {
    DBS(DEBUG_IMPLICIT, depth, "Looking for archive-member implicit rule for `%s'.\n", file->name);
    return pattern_search(file, 1, depth, 0);
  }
  return 0;
}
