// The memory of failed implicit rule searches: recording, the records' knowledge of
// which leaves they must not answer, replay, and the impossible names kept per record.
#include "rules/search_memo.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/debug.h"
#include "core/hash.h"
#include "driver/switches.h"
#include "files/file.h"
#include "rules/rule.h"
#include "search/dir.h"
#include "search/vpath.h"

bool memo_recording;

namespace {

struct sv_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using str_set = std::unordered_set<std::string, sv_hash, std::equal_to<>>;
template <class V>
using str_map = std::unordered_map<std::string, V, sv_hash, std::equal_to<>>;

// A name as x + L[j .. |L|-k) + y, L the file part of the leaf searched for.  The piece
// of L (the core) holds no '/', nor does y: the name's directory part lies in x.
struct name_rep {
  std::string x, y;
  size_t j = 0, k = 0;
};

// Names of a group by how their file parts end: those with a text y by its last two
// bytes at most (see end_key), the others apart; and the bytes such file parts may
// start or end with, so that most names of a directory are turned away at once.
struct end_index {
  std::unordered_map<uint32_t, std::vector<unsigned>> by_end;  // y not empty
  std::vector<unsigned> no_y;                                  // y empty
  uint64_t last[4] = {};        // the last bytes of the texts y
  uint64_t no_y_first[4] = {};  // the first bytes of the fixed starts of those with no y
  bool no_y_any = false;        // one with no y has no fixed start either
};

static bool byte_in(const uint64_t set[4], unsigned char b) { return (set[b >> 6] >> (b & 63)) & 1; }
static void add_byte(uint64_t set[4], unsigned char b) { set[b >> 6] |= 1ULL << (b & 63); }

// One recorded name, split for matching against the names of its directory.
struct checked_name {
  name_rep rep;
  size_t dirlen;  // x's directory part, '/' included
  std::string_view xf() const { return std::string_view(rep.x).substr(dirlen); }
  // The bytes its file part may have just before y (the core's last), for the leaves
  // the record applies to (set by set_before_y).
  uint64_t before_y[4] = {~0ULL, ~0ULL, ~0ULL, ~0ULL};
};

// The names of a record that lie in one directory.
struct name_group {
  std::string text;             // the directory part, '/' included ("" for the current one)
  std::string ftext;            // the same as the file table keys it (no leading "./")
  const void *dir;              // its directory record
  std::vector<unsigned> checks;  // the record's checked names in it
  std::vector<unsigned> imps;    // those of them the search marked impossible, in order
  // checks and imps by the ends of their file parts (see end_index)
  end_index checks_by_end, imps_by_end;
};

struct record;

// A name that a replay of `from` marks impossible may be a name that `to` checks: the
// replay then tells `to` of it.
struct fact_link {
  unsigned imp;    // index in from->imps
  record *to;
  unsigned check;  // index in to->checks
  // What the leaf of a replay of `from` must be for the name to be one `to` checks,
  // as far as the ends of the two names tell: at least min_len bytes long, and the
  // byte `first` at first_off from its start and `last` at last_off from its end
  // (-1: anything).
  size_t min_len;
  int first, last;
  size_t first_off, last_off;
  unsigned run_end;  // in from->links, past the last link with the same tests (sort_links)
};

// A byte of the leaf's file part the search compared: its offset from the start or the
// end, the byte it was compared with and whether they were equal.
struct byte_test {
  bool from_end;
  bool eq;
  char c;
  size_t off;
};

// The bytes a leaf may have at one offset, from its start or its end.
struct byte_mask {
  bool from_end;
  size_t off;
  uint64_t allowed[4];
  bool allows(unsigned char b) const { return (allowed[b >> 6] >> (b & 63)) & 1; }
};

// The leaves a record replayed, by text. Each is the file part of an interned name, so
// it lives as long as the run and ends where the name does. Open addressing over the
// bare pointers, with each leaf's hash beside it: a fraction of a node set's memory
// for the tens of thousands of leaves of a large tree.
class leaf_set {
 public:
  // Adds `leaf`, which must end with its interned name's terminating NUL.
  void insert(std::string_view leaf) {
    if ((used_ + 1) * 4 > slots_.size() * 3) grow();
    uint32_t h = hash_of(leaf);
    size_t i = find(leaf, h);
    if (slots_[i] != nullptr) return;
    slots_[i] = leaf.data();
    hashes_[i] = h;
    ++used_;
  }
  size_t count(std::string_view leaf) const {
    return used_ != 0 && slots_[find(leaf, hash_of(leaf))] != nullptr;
  }
  void clear() {
    std::vector<const char *>().swap(slots_);
    std::vector<uint32_t>().swap(hashes_);
    used_ = 0;
  }
  // Calls f(leaf) for every leaf, in no particular order.
  template <typename F>
  void for_each(F f) const {
    for (const char *s : slots_)
      if (s != nullptr) f(std::string_view(s));
  }

 private:
  static uint32_t hash_of(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
  }
  // The slot holding `leaf`, or the empty one where it would go.
  size_t find(std::string_view leaf, uint32_t h) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const char *s = slots_[i];
      if (s == nullptr) return i;
      if (hashes_[i] == h && strncmp(s, leaf.data(), leaf.size()) == 0 && s[leaf.size()] == '\0')
        return i;
    }
  }
  void grow() {
    std::vector<const char *> old = std::move(slots_);
    size_t n = old.empty() ? 16 : old.size() * 2;
    slots_.assign(n, nullptr);
    std::vector<uint32_t> old_hashes = std::move(hashes_);
    hashes_.assign(n, 0);
    for (size_t j = 0; j < old.size(); ++j)
      if (old[j] != nullptr) {
        size_t i = old_hashes[j] & (n - 1);
        while (slots_[i] != nullptr) i = (i + 1) & (n - 1);
        slots_[i] = old[j];
        hashes_[i] = old_hashes[j];
      }
  }
  std::vector<const char *> slots_;
  std::vector<uint32_t> hashes_;
  size_t used_ = 0;
};

// The names of the file table by directory part ("" for none). Open addressing over
// the directory parts, each kept as the start of an interned name that holds it.
class names_by_dir {
 public:
  // The names under directory part `dt`, or null.
  const std::vector<const char *> *find(std::string_view dt) const {
    if (slots_.empty()) return nullptr;
    const slot &sl = slots_[slot_of(dt, hash_of(dt))];
    return sl.list == 0 ? nullptr : &lists_[sl.list - 1];
  }
  // Adds interned name `name`, whose directory part is its first `dirlen` bytes.
  void add(const char *name, size_t dirlen) {
    if ((lists_.size() + 1) * 2 > slots_.size()) grow();
    std::string_view dt(name, dirlen);
    uint32_t h = hash_of(dt);
    slot &sl = slots_[slot_of(dt, h)];
    if (sl.list == 0) {
      sl = {name, static_cast<uint32_t>(dirlen), h, static_cast<unsigned>(lists_.size() + 1)};
      lists_.emplace_back();
    }
    lists_[sl.list - 1].push_back(name);
  }
  void clear() {
    std::vector<slot>().swap(slots_);
    std::vector<std::vector<const char *>>().swap(lists_);
  }

 private:
  struct slot {
    const char *dir;
    uint32_t len, hash;
    unsigned list;  // index in lists_ plus one, 0 when the slot is free
  };
  // Eight bytes at a time: every name of the file table is hashed once.
  static uint32_t hash_of(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
    size_t n = s.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      memcpy(&w, s.data() + i, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdULL;
    }
    if (i < n) {
      uint64_t w = 0;
      memcpy(&w, s.data() + i, n - i);
      h = (h ^ w) * 0xff51afd7ed558ccdULL;
    }
    return static_cast<uint32_t>(h ^ (h >> 29));
  }
  // The slot of `dt`, or the free one where it would go.
  size_t slot_of(std::string_view dt, uint32_t h) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const slot &sl = slots_[i];
      if (sl.list == 0) return i;
      if (sl.hash == h && sl.len == dt.size() &&
          (dt.empty() || memcmp(sl.dir, dt.data(), dt.size()) == 0))  // "" may have no data
        return i;
    }
  }
  void grow() {
    std::vector<slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, slot{nullptr, 0, 0, 0});
    for (const slot &sl : old)
      if (sl.list != 0) {
        size_t i = sl.hash & (slots_.size() - 1);
        while (slots_[i].list != 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = sl;
      }
  }
  std::vector<slot> slots_;
  std::vector<std::vector<const char *>> lists_;
};

struct record {
  std::string dtext;      // the leaf's directory part, '/' included
  std::string pre, suf;   // the bytes the leaf's file part starts and ends with
  size_t lo, hi;          // the lengths of file part it applies to
  std::vector<byte_mask> masks;  // and what its other bytes may be
  std::vector<checked_name> checks;
  std::vector<unsigned> imps;  // indices in checks, in the order they were marked
  std::vector<name_group> groups;
  unsigned int max_deps;
  bool stem_touched;
  // File parts of leaves for which a name checked is known: never replayed.
  str_set refused;
  // File parts of the leaves replayed (pointing into their interned names): the names
  // of `imps` built from them are impossible.
  leaf_set replayed;
  std::vector<fact_link> links;
  // The search compared no byte of the leaf's directory part and built every name on
  // it: the record holds for a directory part of the same length (see clone_record).
  bool any_dir = false;
  const record *origin = this;  // the record made by a search that this one was moved from
};

// A pair of record groups whose names may meet (see add_links): the records they were
// made from, the groups' indices, and whether the two records are one.
struct group_pair {
  const record *from;
  unsigned fgi;
  const record *to;
  unsigned tgi;
  bool same;
  bool operator<(const group_pair &o) const {
    return std::tie(from, fgi, to, tgi, same) < std::tie(o.from, o.fgi, o.to, o.tgi, o.same);
  }
};

// A record's group of names in one directory, told of the names that become known there.
struct watch {
  record *rec;
  unsigned group;
};

// A search being recorded.
struct recorder {
  std::vector<byte_test> tests;  // the leaf's bytes compared, in order
  struct file *file;
  std::string dtext, leaf;  // the leaf's directory part and file part
  long lo, hi;              // the lengths of file part every comparison holds for
  size_t req_pre, req_suf;  // bytes of the leaf cut off its ends by some stem
  std::vector<name_rep> stack;  // the name of each nested search, the leaf's first
  name_rep built;               // the prerequisite name last built
  bool built_ok;
  name_rep last_nested;
  std::vector<name_rep> checks;
  std::vector<name_rep> imps;
  std::unordered_set<std::string> own;  // names this search marked impossible
  unsigned int max_deps;
  bool stem_touched;
  bool dir_touched;  // a byte of the leaf's directory part was compared, or a name not built on it
};

struct dir_memo {
  std::vector<record *> records;
  unsigned int futile = 0;  // recordings here that gave no record
  bool seen = false;        // a search here has run (the first is never recorded)
  bool small = false;       // too few names here for a record to pay
};

struct memo_state {
  std::unordered_map<std::string_view, dir_memo> by_dir;  // keys: the records' dtext
  std::string last_dt;              // the directory part last looked up in by_dir
  dir_memo *last_dm = nullptr;      // its entry, or null
  std::vector<std::unique_ptr<record>> records;
  std::vector<record *> templates;  // records with any_dir set, made by a search
  // For each pair of groups, the names that may meet: (index in imps, index in checks).
  std::map<group_pair, std::vector<std::pair<unsigned, unsigned>>> meeting;
  std::vector<std::unique_ptr<std::string>> dir_keys;
  str_map<std::vector<watch>> by_text;                // directory part -> groups
  std::unordered_map<const void *, std::vector<watch>> by_contents;  // or by dir record
  std::unordered_map<const void *, std::vector<watch>> facts_at;     // contents -> groups with imps
  // Each replay's record and leaf (the NUL-terminated tail of an interned name), in order.
  std::vector<std::pair<record *, const char *>> replay_order;
  names_by_dir names_in_dir;  // the file table by directory part
  bool names_indexed = false;
  bool hooks_installed = false;
  unsigned long rules_version = 0;
  unsigned long vpath_version = 0;  // vpath_changes() when the records were made
  recorder rec;
  bool rec_started = false;  // memo_search_done is owed
  bool rec_valid = false;
  bool checking = false;  // a replay is being checked: the search's own facts are not learnt
  unsigned long replays = 0;
};

memo_state *state;

// More records than this per directory are not made: names of many shapes there.
const size_t MAX_RECORDS_PER_DIR = 16;
const unsigned int MAX_FUTILE = 8;
// Directories knowing fewer names than this get no record.
const size_t MIN_DIR_NAMES = 48;

}  // namespace

static memo_state &S() {
  if (state == nullptr) state = new memo_state;  // lives for the run
  return *state;
}

// Whether records may be made and replayed now.
static bool memo_allowed() {
  // ZUQ_SEARCH_MEMO=off in the environment turns it off, for comparing the two ways.
  static const bool off = getenv("ZUQ_SEARCH_MEMO") != nullptr &&
                          strcmp(getenv("ZUQ_SEARCH_MEMO"), "off") == 0;
  // With no pattern rule a search is next to free already.
  return !off && pattern_rules != nullptr && !print_data_base_flag && !ISDB(DEBUG_IMPLICIT);
}

static std::string instantiate(const name_rep &r, std::string_view leaf) {
  std::string s(r.x);
  s.append(leaf.substr(r.j, leaf.size() - r.j - r.k));
  s.append(r.y);
  return s;
}

// Whether record `rec` applies to a leaf with file part `leaf`.
static bool applies(const record &rec, std::string_view leaf) {
  if (leaf.size() < rec.lo || leaf.size() > rec.hi || leaf.substr(0, rec.pre.size()) != rec.pre ||
      leaf.substr(leaf.size() - rec.suf.size()) != rec.suf)
    return false;
  for (const byte_mask &m : rec.masks) {
    char b = m.from_end ? leaf[leaf.size() - 1 - m.off] : leaf[m.off];
    if (!m.allows(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

// applies() for the leaf pre[0..j) + core + suf[|suf|-k..), without building it.
static bool applies_in_pieces(const record &rec, size_t j, std::string_view core, size_t k) {
  size_t len = j + core.size() + k;
  if (len < rec.lo || len > rec.hi) return false;
  auto at = [&](size_t i) -> char {  // byte i of the leaf
    if (i < j) return rec.pre[i];
    if (i < j + core.size()) return core[i - j];
    return rec.suf[rec.suf.size() - (len - i)];
  };
  for (size_t i = j; i < rec.pre.size(); ++i)
    if (at(i) != rec.pre[i]) return false;
  for (size_t i = k; i < rec.suf.size(); ++i)
    if (at(len - 1 - i) != rec.suf[rec.suf.size() - 1 - i]) return false;
  for (const byte_mask &m : rec.masks)
    if (!m.allows(static_cast<unsigned char>(at(m.from_end ? len - 1 - m.off : m.off))))
      return false;
  return true;
}

// The file part of leaf `leaf` that record `rec` would give the file part `f` of a name
// in the directory of `cn`, into `out`; false when `f` is not such a name or the leaf
// is one the record does not apply to.
static bool leaf_of(const record &rec, const checked_name &cn, std::string_view f,
                    std::string &out) {
  const char *xf = cn.rep.x.data() + cn.dirlen;
  size_t xn = cn.rep.x.size() - cn.dirlen, yn = cn.rep.y.size();
  if (f.size() < xn + yn + 1) return false;
  // A few bytes each: compared in line.
  const char *fy = f.data() + f.size() - yn, *y = cn.rep.y.data();
  for (size_t i = yn; i-- > 0;)
    if (fy[i] != y[i]) return false;
  for (size_t i = 0; i < xn; ++i)
    if (f[i] != xf[i]) return false;
  std::string_view core(f.data() + xn, f.size() - xn - yn);
  if (!applies_in_pieces(rec, cn.rep.j, core, cn.rep.k) ||
      memchr(core.data(), '(', core.size()) != nullptr)
    return false;
  out.assign(rec.pre, 0, cn.rep.j);
  out.append(core);
  out.append(rec.suf, rec.suf.size() - cn.rep.k, cn.rep.k);
  return true;
}

// The index key of a text y, from its last two bytes at most.
static uint32_t end_key(std::string_view y) {
  if (y.empty()) return 0;
  uint32_t last = static_cast<unsigned char>(y.back());
  if (y.size() == 1) return 0x10000 | last;
  return 0x20000 | (static_cast<uint32_t>(static_cast<unsigned char>(y[y.size() - 2])) << 8) |
         last;
}

// Adds name `ci`, with file part fixed start `xf` and end `y`, to `ix`.
static void index_end(end_index &ix, unsigned ci, std::string_view xf, std::string_view y) {
  if (y.empty()) {
    ix.no_y.push_back(ci);
    if (xf.empty())
      ix.no_y_any = true;
    else
      add_byte(ix.no_y_first, static_cast<unsigned char>(xf[0]));
    return;
  }
  add_byte(ix.last, static_cast<unsigned char>(y.back()));
  ix.by_end[end_key(y)].push_back(ci);
}

// Calls fn(ci) for each index of `ix` whose file part may be `f` (its fixed start and
// its y may be those of f).
template <class Fn>
static void each_ending(const end_index &ix, std::string_view f, Fn fn) {
  if (f.empty()) return;  // no file part built is empty
  if (!ix.no_y.empty() && (ix.no_y_any || byte_in(ix.no_y_first, static_cast<unsigned char>(f[0]))))
    for (unsigned ci : ix.no_y) fn(ci);
  if (!byte_in(ix.last, static_cast<unsigned char>(f.back()))) return;
  for (size_t n = 1; n <= 2 && n <= f.size(); ++n) {
    auto it = ix.by_end.find(end_key(f.substr(f.size() - n)));
    if (it != ix.by_end.end())
      for (unsigned ci : it->second) fn(ci);
  }
}

// Whether file part `f` may be one that `cn` builds, as far as its byte before y tells
// (leaf_of then tells).
static bool may_end_as(const checked_name &cn, std::string_view f) {
  size_t yn = cn.rep.y.size();
  return f.size() <= yn || byte_in(cn.before_y, static_cast<unsigned char>(f[f.size() - 1 - yn]));
}

static bool allowed_at(const record &rec, const checked_name &cn, size_t i, bool from_end,
                       uint64_t out[4]);

// Fills in before_y for the names of `rec`, once what it applies to is known.
static void set_before_y(record &rec) {
  for (checked_name &cn : rec.checks) {
    uint64_t set[4];
    if (allowed_at(rec, cn, cn.rep.y.size(), true, set)) memcpy(cn.before_y, set, sizeof set);
  }
}

static void refuse(record &rec, const std::string &leaf) {
  if (rec.refused.find(leaf) == rec.refused.end()) rec.refused.insert(leaf);
}

// File part `f` is known in the directory of group g of `rec`: refuse the leaves whose
// names it is.
static void learn(record &rec, const name_group &g, std::string_view f) {
  static std::string leaf;
  each_ending(g.checks_by_end, f, [&](unsigned ci) {
    if (may_end_as(rec.checks[ci], f) && leaf_of(rec, rec.checks[ci], f, leaf)) refuse(rec, leaf);
  });
}

// The bytes a file part built by `cn` of `rec` may have at position i, counted from its
// end (from_end) or its start, for every leaf the record applies to; false when the
// position may lie beyond the file part.
static bool allowed_at(const record &rec, const checked_name &cn, size_t i, bool from_end,
                       uint64_t out[4]) {
  std::string_view fixed = from_end ? std::string_view(cn.rep.y) : cn.xf();
  size_t trimmed = from_end ? cn.rep.k : cn.rep.j;
  size_t core_min = rec.lo - cn.rep.j - cn.rep.k;
  auto only = [&](char c) {
    unsigned char b = static_cast<unsigned char>(c);
    out[0] = out[1] = out[2] = out[3] = 0;
    out[b >> 6] = 1ULL << (b & 63);
  };
  if (i < fixed.size()) {
    only(from_end ? fixed[fixed.size() - 1 - i] : fixed[i]);
    return true;
  }
  size_t into = i - fixed.size();
  if (into >= core_min) return false;
  size_t off = trimmed + into;  // offset in the leaf, from the same end
  const std::string &known = from_end ? rec.suf : rec.pre;
  if (off < known.size()) {
    only(from_end ? known[known.size() - 1 - off] : known[off]);
    return true;
  }
  out[0] = out[1] = out[2] = out[3] = ~0ULL;
  for (const byte_mask &m : rec.masks)
    if (m.from_end == from_end && m.off == off)
      for (int w = 0; w < 4; ++w) out[w] &= m.allowed[w];
  return true;
}

// Whether a name that `from` marks impossible by `a` can be one that `to` checks by `b`,
// from what the leaves each applies to have in common at both ends of the name.
static bool may_meet(const record &from, const checked_name &a, const record &to,
                     const checked_name &b) {
  for (bool from_end : {true, false})
    for (size_t i = 0;; ++i) {
      uint64_t fa[4], tb[4];
      if (!allowed_at(from, a, i, from_end, fa) || !allowed_at(to, b, i, from_end, tb)) break;
      if (((fa[0] & tb[0]) | (fa[1] & tb[1]) | (fa[2] & tb[2]) | (fa[3] & tb[3])) == 0)
        return false;
    }
  return true;
}

// The link from name `a`, number `imp` of the names a record marks impossible, to name
// `check` of `to`: what a leaf must be for the file part `a` builds to start and end as
// the one that name builds does.
static fact_link link_of(unsigned imp, const checked_name &a, record *to, unsigned check) {
  const checked_name &b = to->checks[check];
  fact_link l = {imp, to, check, 0, -1, -1, 0, 0, 0};
  size_t axn = a.rep.x.size() - a.dirlen, ayn = a.rep.y.size();
  size_t bxn = b.rep.x.size() - b.dirlen, byn = b.rep.y.size();
  // |a's file part| = axn + |leaf| - j - k must be at least bxn + byn + 1.
  size_t need = bxn + byn + 1 + a.rep.j + a.rep.k;
  l.min_len = std::max(need > axn + ayn ? need - axn - ayn : 0, a.rep.j + a.rep.k + 1);
  if (bxn > 0 && axn == 0) {
    l.first = static_cast<unsigned char>(b.rep.x[b.dirlen]);
    l.first_off = a.rep.j;
  }
  if (byn > 0 && ayn == 0) {
    l.last = static_cast<unsigned char>(b.rep.y.back());
    l.last_off = a.rep.k;
  }
  return l;
}

// Whether, for the replay of leaf `leaf`, the name of link `l` may be one its target
// checks (leaf_of then tells).  The leaf is one the link's record applies to, so that
// the piece of it in the name is never empty.
static inline bool link_may_apply(const fact_link &l, std::string_view leaf) {
  if (leaf.size() < l.min_len) return false;
  if (l.first >= 0 && static_cast<unsigned char>(leaf[l.first_off]) != l.first) return false;
  if (l.last >= 0 && static_cast<unsigned char>(leaf[leaf.size() - 1 - l.last_off]) != l.last)
    return false;
  return true;
}

// Orders the links of `rec` by their tests (name marked impossible next), so that a
// replay tests each run of links with the same tests once.
static void sort_links(record &rec) {
  auto tests = [](const fact_link &l) {
    return std::tie(l.min_len, l.first, l.first_off, l.last, l.last_off);
  };
  std::stable_sort(rec.links.begin(), rec.links.end(), [&](const fact_link &a, const fact_link &b) {
    return std::tie(a.min_len, a.first, a.first_off, a.last, a.last_off, a.imp) <
           std::tie(b.min_len, b.first, b.first_off, b.last, b.last_off, b.imp);
  });
  for (size_t end = rec.links.size(); end > 0;) {
    size_t begin = end - 1;
    while (begin > 0 && tests(rec.links[begin - 1]) == tests(rec.links[end - 1])) --begin;
    for (size_t i = begin; i < end; ++i) rec.links[i].run_end = static_cast<unsigned>(end);
    end = begin;
  }
}

// Links the names group fg of `from` marks impossible to those group tg of `to` checks.
static void add_links(record &from, unsigned fgi, record &to, unsigned tgi) {
  const name_group &fg = from.groups[fgi], &tg = to.groups[tgi];
  // Whether two names may meet depends only on what the records hold, which a record
  // moved to another directory keeps: the pairs are found once for each pair of the
  // records they were made from.
  std::vector<std::pair<unsigned, unsigned>> &pairs =
      S().meeting[{from.origin, fgi, to.origin, tgi, &from == &to}];
  if (pairs.empty()) {
    for (unsigned ii = 0; ii < from.imps.size(); ++ii) {
      if (std::find(fg.imps.begin(), fg.imps.end(), from.imps[ii]) == fg.imps.end()) continue;
      const checked_name &a = from.checks[from.imps[ii]];
      for (unsigned ci : tg.checks) {
        // A name a replay marks is its own leaf's name again: find_record refuses a leaf
        // replayed before.
        if (&from == &to && from.imps[ii] == ci) continue;
        if (may_meet(from, a, to, to.checks[ci])) pairs.push_back({ii, ci});
      }
    }
    if (pairs.empty()) pairs.push_back({~0u, ~0u});  // none: found already
  }
  for (const auto &[ii, ci] : pairs)
    if (ii != ~0u) from.links.push_back(link_of(ii, from.checks[from.imps[ii]], &to, ci));
}

static void learn_all(const std::vector<watch> &watchers, std::string_view f) {
  for (const watch &w : watchers) learn(*w.rec, w.rec->groups[w.group], f);
}

static const void *contents_key(const void *dir) {
  const void *dc = dir_contents_of(dir);
  return dc != nullptr ? dc : dir;
}

// Hooks of the directory cache and the file table.

static int held_impossible(const void *contents, const char *file) {
  memo_state &st = S();
  auto it = st.facts_at.find(contents);
  if (it == st.facts_at.end()) return 0;
  static std::string leaf;
  std::string_view f(file);
  for (const watch &w : it->second) {
    const record &rec = *w.rec;
    bool held = false;
    each_ending(rec.groups[w.group].imps_by_end, f, [&](unsigned ci) {
      if (!held && may_end_as(rec.checks[ci], f) && leaf_of(rec, rec.checks[ci], f, leaf) &&
          rec.replayed.count(leaf) != 0)
        held = true;
    });
    if (held) return 1;
  }
  return 0;
}

static void fact_added(const void *contents, const char *file) {
  memo_state &st = S();
  if (st.checking) return;
  auto it = st.by_contents.find(contents);
  if (it != st.by_contents.end()) learn_all(it->second, file);
}

static void contents_created(const void *dir, const void *contents) {
  memo_state &st = S();
  auto it = st.by_contents.find(dir);
  if (it == st.by_contents.end()) return;
  std::vector<watch> moved = std::move(it->second);
  st.by_contents.erase(it);
  std::vector<watch> &to = st.by_contents[contents];
  to.insert(to.end(), moved.begin(), moved.end());
}

static void drop_kept_facts();

static void before_listing(void) { drop_kept_facts(); }

static const dir_fact_hooks hooks = {held_impossible, fact_added, contents_created,
                                     before_listing};

// Directory part `text` as the file table's look-up keys it: without the "./" prefixes
// it drops from names.
static std::string without_dot_slash(std::string_view text) {
  while (text.size() >= 2 && text[0] == '.' && text[1] == '/') {
    text.remove_prefix(2);
    while (!text.empty() && text[0] == '/') text.remove_prefix(1);
  }
  return std::string(text);
}

static std::string_view dir_text_of(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

static void file_entered(const char *hname) {
  memo_state &st = S();
  std::string_view name(hname);
  std::string_view dt = dir_text_of(name);
  if (st.names_indexed) st.names_in_dir.add(hname, dt.size());
  auto w = st.by_text.find(dt);
  if (w != st.by_text.end()) learn_all(w->second, name.substr(dt.size()));
}

static void index_name(const void *item) {
  const char *hname = static_cast<const struct file *>(item)->hname;
  const char *slash = strrchr(hname, '/');
  S().names_in_dir.add(hname, slash == nullptr ? 0 : static_cast<size_t>(slash - hname) + 1);
}

// Writes the impossible names kept by the records into the directory cache, in the
// order they were found, and forgets every record.
static void drop_kept_facts() {
  memo_state &st = S();
  std::vector<std::pair<record *, const char *>> order = std::move(st.replay_order);
  st.replay_order.clear();
  // The records stay until the names are written, so that what they keep answers
  // until then; the names then land in the entry tables.
  std::vector<std::string> names;
  for (auto &[rec, leaf] : order)
    for (unsigned ci : rec->imps) names.push_back(instantiate(rec->checks[ci].rep, leaf));
  for (auto &r : st.records) r->replayed.clear();
  st.facts_at.clear();
  st.by_text.clear();
  st.by_contents.clear();
  for (const std::string &n : names) file_impossible(n.c_str());
  st.by_dir.clear();
  st.last_dm = nullptr;
  st.templates.clear();
  st.meeting.clear();
  st.records.clear();
  st.dir_keys.clear();
  st.names_in_dir.clear();
  st.names_indexed = false;
}

// Making a record.

static void give_up() {
  memo_state &st = S();
  st.rec_valid = false;
  memo_recording = false;
}

void memo_give_up(void) { give_up(); }

static name_rep &current() { return S().rec.stack.back(); }

// Length of L, of the current name's core, and of the current name.
static long leaf_len() { return static_cast<long>(S().rec.leaf.size()); }
static long core_len(const name_rep &r) {
  return leaf_len() - static_cast<long>(r.j) - static_cast<long>(r.k);
}

static void at_least(long n) {
  recorder &rc = S().rec;
  rc.lo = std::max(rc.lo, n);
}
static void at_most(long n) {
  recorder &rc = S().rec;
  rc.hi = std::min(rc.hi, n);
}
static void exact_length() {
  at_least(leaf_len());
  at_most(leaf_len());
}

void memo_length_below(size_t limit, bool outcome) {
  if (!memo_recording) return;
  const name_rep &r = current();
  // |name| < limit  <=>  |L| < limit - |x| - |y| + j + k
  long t = static_cast<long>(limit) - static_cast<long>(r.x.size() + r.y.size()) +
           static_cast<long>(r.j + r.k);
  if (outcome)
    at_most(t - 1);
  else
    at_least(t);
}

// Byte `p` of the current name, counted from its start (or from its end, 0 the last), was
// compared with `c`: the leaf must give the same answer (eq: they were equal).
static void byte_compared(long p, bool from_end, char c, bool eq) {
  recorder &rc = S().rec;
  const name_rep &r = current();
  long fixed = static_cast<long>(from_end ? r.y.size() : r.x.size()), cl = core_len(r);
  long dirlen = static_cast<long>(rc.dtext.size());  // every x starts with it (memo_built)
  if (p < fixed) {
    if (!from_end && p < dirlen) rc.dir_touched = true;
    return;
  }
  long into = p - fixed;  // into the core, from the same end
  if (into >= cl) {
    // Beyond the core: in x, counted from its end, when from the end.
    if (from_end && static_cast<long>(r.x.size()) - 1 - (into - cl) < dirlen) rc.dir_touched = true;
    return exact_length();
  }
  rc.tests.push_back({from_end, eq, c, (from_end ? r.k : r.j) + static_cast<size_t>(into)});
  at_least(into + static_cast<long>(r.j + r.k) + 1);
}

void memo_compared(const char *name, size_t pos, const char *text, size_t n, bool from_end) {
  if (!memo_recording) return;
  size_t len = strlen(name);
  // The outcome rests on the bytes up to the first that differs.
  for (size_t i = 0; i < n; ++i) {
    long p = static_cast<long>(pos + i);
    bool eq = name[pos + i] == text[i];
    byte_compared(from_end ? static_cast<long>(len) - 1 - p : p, from_end, text[i], eq);
    if (!eq) break;
  }
}

void memo_built(size_t dirlen, const char *pattern, const char *percent, size_t stem_pos,
                size_t stem_len) {
  if (!memo_recording) return;
  recorder &rc = S().rec;
  const name_rep &r = current();
  long xs = static_cast<long>(r.x.size()), ys = static_cast<long>(r.y.size());
  long cl = core_len(r);
  long namelen = xs + cl + ys;
  long s = static_cast<long>(stem_pos), e = s + static_cast<long>(stem_len), te = namelen - e;
  if (static_cast<long>(dirlen) > xs) return give_up();
  if (dirlen < rc.dtext.size()) rc.dir_touched = true;
  name_rep b;
  std::string xpart, ypart;
  size_t js = 0, ke = 0;
  if (s <= xs) {
    xpart = r.x.substr(static_cast<size_t>(s));
  } else {
    if (s - xs >= cl) return give_up();
    js = static_cast<size_t>(s - xs);
  }
  if (te <= ys) {
    ypart = r.y.substr(0, static_cast<size_t>(ys - te));
  } else {
    if (te - ys >= cl) return give_up();
    ke = static_cast<size_t>(te - ys);
  }
  if (static_cast<long>(js + ke) >= cl) return give_up();
  at_least(static_cast<long>(js + ke + r.j + r.k) + 1);
  b.x.assign(r.x, 0, dirlen);
  b.x.append(pattern, static_cast<size_t>(percent - pattern));
  b.x.append(xpart);
  b.y = ypart;
  b.y.append(percent + 1);
  b.j = r.j + js;
  b.k = r.k + ke;
  if (b.y.find_first_of("/(") != std::string::npos || b.x.find('(') != std::string::npos ||
      b.x.compare(0, 2, "./") == 0)
    return give_up();
  rc.built = std::move(b);
  rc.built_ok = true;
}

void memo_checked(const char *name) {
  if (!memo_recording) return;
  recorder &rc = S().rec;
  if (!rc.built_ok || instantiate(rc.built, rc.leaf) != name) return give_up();
  rc.built_ok = false;
  rc.checks.push_back(rc.built);
}

void memo_rejected_impossible(const char *name) {
  if (!memo_recording) return;
  if (S().rec.own.count(name) == 0) give_up();
}

void memo_nested_start(void) {
  if (!memo_recording) return;
  recorder &rc = S().rec;
  rc.stack.push_back(rc.checks.back());
}

void memo_nested_end(bool found) {
  if (!memo_recording) return;
  recorder &rc = S().rec;
  rc.last_nested = std::move(rc.stack.back());
  rc.stack.pop_back();
  if (found) give_up();
}

void memo_marked_impossible(const char *name) {
  if (!memo_recording) return;
  recorder &rc = S().rec;
  rc.imps.push_back(rc.last_nested);
  rc.own.insert(name);
}

void memo_pattern_deps(unsigned int n) {
  if (!memo_recording) return;
  recorder &rc = S().rec;
  rc.max_deps = std::max(rc.max_deps, n);
}

void memo_stem_touched(void) {
  if (!memo_recording) return;
  recorder &rc = S().rec;
  if (rc.stack.size() == 1) rc.stem_touched = true;
}

static std::string rep_key(const name_rep &r) {
  return r.x + '\0' + r.y + '\0' + std::to_string(r.j) + ',' + std::to_string(r.k);
}

static void install_hooks() {
  memo_state &st = S();
  if (st.hooks_installed) return;
  set_dir_fact_hooks(&hooks);
  set_file_entered_hook(file_entered);
  st.hooks_installed = true;
}

// Teaches a new record what its directories already know, and files it.
static void file_record(std::unique_ptr<record> owned) {
  memo_state &st = S();
  record &rec = *owned;
  install_hooks();
  if (!st.names_indexed) {
    hash_map(&files, index_name);
    st.names_indexed = true;
  }
  for (unsigned gi = 0; gi < rec.groups.size(); ++gi) {
    name_group &g = rec.groups[gi];
    g.dir = directory_part(g.text.data(), g.text.size());
    dir_read_all(g.dir);
    struct cb_arg {
      record *rec;
      name_group *g;
    } arg = {&rec, &g};
    dir_for_each_name(
        g.dir,
        [](const char *name, void *a) {
          cb_arg *p = static_cast<cb_arg *>(a);
          learn(*p->rec, *p->g, name);
        },
        &arg);
    if (const std::vector<const char *> *names = st.names_in_dir.find(g.ftext))
      for (const char *n : *names) learn(rec, g, std::string_view(n).substr(g.ftext.size()));
    if (!g.imps.empty()) dir_fact_table(g.dir);
    const void *key = contents_key(g.dir);
    // The names other records' replays marked impossible here, through the links
    // from them to this group: those a replay would follow from now on.
    auto facts = st.facts_at.find(key);
    if (facts != st.facts_at.end())
      for (const watch &w : facts->second) {
        record &from = *w.rec;
        size_t first = from.links.size();
        add_links(from, w.group, rec, gi);
        static std::string f, learnt;
        from.replayed.for_each([&](std::string_view leaf) {
          for (size_t li = first; li < from.links.size(); ++li) {
            const fact_link &l = from.links[li];
            if (!link_may_apply(l, leaf)) continue;
            const checked_name &cn = from.checks[from.imps[l.imp]];
            f.assign(cn.xf());
            f.append(leaf.substr(cn.rep.j, leaf.size() - cn.rep.j - cn.rep.k));
            f.append(cn.rep.y);
            if (leaf_of(rec, rec.checks[l.check], f, learnt)) refuse(rec, learnt);
          }
        });
        sort_links(from);
      }
    st.by_contents[key].push_back({&rec, gi});
    auto t = st.by_text.find(g.ftext);
    if (t == st.by_text.end()) t = st.by_text.emplace(g.ftext, 0).first;
    t->second.push_back({&rec, gi});
  }
  for (unsigned gi = 0; gi < rec.groups.size(); ++gi) {
    name_group &g = rec.groups[gi];
    if (g.imps.empty()) continue;
    const void *key = contents_key(g.dir);
    st.facts_at[key].push_back({&rec, gi});
    for (const watch &w : st.by_contents[key]) add_links(rec, gi, *w.rec, w.group);
  }
  sort_links(rec);
  auto it = st.by_dir.find(rec.dtext);
  if (it == st.by_dir.end()) {
    st.dir_keys.push_back(std::make_unique<std::string>(rec.dtext));
    it = st.by_dir.emplace(*st.dir_keys.back(), dir_memo()).first;
  }
  it->second.records.push_back(&rec);
  st.records.push_back(std::move(owned));
}

// Turns the search just recorded into a record.
static void make_record() {
  memo_state &st = S();
  recorder &rc = st.rec;
  long len = leaf_len();
  auto rec = std::make_unique<record>();
  str_map<unsigned> index;
  auto add = [&](const name_rep &r) -> unsigned {
    std::string key = rep_key(r);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    checked_name cn;
    cn.rep = r;
    cn.dirlen = dir_text_of(r.x).size();
    rec->checks.push_back(cn);
    unsigned i = static_cast<unsigned>(rec->checks.size() - 1);
    index.emplace(key, i);
    return i;
  };
  for (const name_rep &r : rc.checks) {
    add(r);
    rc.req_pre = std::max(rc.req_pre, r.j);
    rc.req_suf = std::max(rc.req_suf, r.k);
  }
  for (const byte_test &t : rc.tests) {
    auto m = std::find_if(rec->masks.begin(), rec->masks.end(), [&](const byte_mask &bm) {
      return bm.from_end == t.from_end && bm.off == t.off;
    });
    if (m == rec->masks.end()) {
      rec->masks.push_back({t.from_end, t.off, {~0ULL, ~0ULL, ~0ULL, ~0ULL}});
      m = rec->masks.end() - 1;
    }
    unsigned char c = static_cast<unsigned char>(t.c);
    if (t.eq) {
      uint64_t only = m->allowed[c >> 6] & (1ULL << (c & 63));
      for (uint64_t &w : m->allowed) w = 0;
      m->allowed[c >> 6] = only;
    } else {
      m->allowed[c >> 6] &= ~(1ULL << (c & 63));
    }
  }
  for (const name_rep &r : rc.imps) rec->imps.push_back(add(r));
  // A name not found is looked for in the directories of the search paths: those names
  // must stay unknown too. (Every directory of every vpath directive is taken, whatever
  // its pattern: a name more to keep unknown never makes a replay wrong.)
  if (const char *const *dirs = vpath_all_dirs()) {
    size_t searched = rec->checks.size();
    for (size_t ci = 0; ci < searched; ++ci) {
      const name_rep r = rec->checks[ci].rep;
      if (r.x[0] == '/') continue;
      size_t dirlen = rec->checks[ci].dirlen;
      for (const char *const *d = dirs; *d != nullptr; ++d) {
        name_rep v;
        v.x = *d;
        if (dirlen > 0) v.x.append("/").append(r.x, 0, dirlen - 1);
        if (v.x.empty() || v.x.back() != '/') v.x.append("/");
        v.x.append(r.x, dirlen, std::string::npos);
        v.y = r.y;
        v.j = r.j;
        v.k = r.k;
        add(v);
      }
    }
  }
  at_least(static_cast<long>(std::max(rc.req_pre, rc.req_suf)));
  at_least(1);
  if (rc.lo > len || rc.hi < len) return;
  rec->dtext = rc.dtext;
  rec->pre = rc.leaf.substr(0, rc.req_pre);
  rec->suf = rc.leaf.substr(rc.leaf.size() - rc.req_suf);
  rec->lo = static_cast<size_t>(rc.lo);
  rec->hi = static_cast<size_t>(rc.hi);
  rec->max_deps = rc.max_deps;
  rec->stem_touched = rc.stem_touched;
  rec->any_dir = !rc.dir_touched && vpath_all_dirs() == nullptr;
  set_before_y(*rec);
  str_map<unsigned> group_of;
  for (unsigned ci = 0; ci < rec->checks.size(); ++ci) {
    std::string text(rec->checks[ci].rep.x, 0, rec->checks[ci].dirlen);
    auto it = group_of.find(text);
    if (it == group_of.end()) {
      name_group g;
      g.text = text;
      g.ftext = without_dot_slash(text);
      g.dir = nullptr;
      rec->groups.push_back(std::move(g));
      it = group_of.emplace(text, static_cast<unsigned>(rec->groups.size() - 1)).first;
    }
    rec->groups[it->second].checks.push_back(ci);
  }
  for (unsigned ci : rec->imps) {
    std::string text(rec->checks[ci].rep.x, 0, rec->checks[ci].dirlen);
    rec->groups[group_of[text]].imps.push_back(ci);
  }
  for (name_group &g : rec->groups) {
    for (unsigned ci : g.checks)
      index_end(g.checks_by_end, ci, rec->checks[ci].xf(), rec->checks[ci].rep.y);
    for (unsigned ci : g.imps)
      index_end(g.imps_by_end, ci, rec->checks[ci].xf(), rec->checks[ci].rep.y);
  }
  record *made = rec.get();
  file_record(std::move(rec));
  if (made->any_dir) st.templates.push_back(made);
}

// A record for directory part `dtext` made from `from`, whose directory part has the
// same length: the search `from` stands for compared no byte of its directory part,
// and built each name it checked on it, so that in `dtext` the same leaves take the
// same path through the rules, with the names moved there.  Filed like a record made
// by a search, it learns what is known of them there.
static record *clone_record(const record &from, std::string_view dtext) {
  auto rec = std::make_unique<record>();
  size_t n = dtext.size();
  auto moved = [&](const std::string &text) { return std::string(dtext) + text.substr(n); };
  rec->dtext.assign(dtext);
  rec->pre = from.pre;
  rec->suf = from.suf;
  rec->lo = from.lo;
  rec->hi = from.hi;
  rec->masks = from.masks;
  rec->checks = from.checks;
  for (checked_name &cn : rec->checks) cn.rep.x = moved(cn.rep.x);
  rec->imps = from.imps;
  for (const name_group &fg : from.groups) {
    name_group g;
    g.text = moved(fg.text);
    g.ftext = without_dot_slash(g.text);
    g.dir = nullptr;
    g.checks = fg.checks;
    g.imps = fg.imps;
    g.checks_by_end = fg.checks_by_end;
    g.imps_by_end = fg.imps_by_end;
    rec->groups.push_back(std::move(g));
  }
  rec->max_deps = from.max_deps;
  rec->stem_touched = from.stem_touched;
  rec->origin = &from;
  record *made = rec.get();
  file_record(std::move(rec));
  return made;
}

// A record made by a search elsewhere that applies to leaf `leaf` and may be moved to
// directory part `dt`, or null.
static const record *template_for(std::string_view dt, std::string_view leaf) {
  if (vpath_all_dirs() != nullptr) return nullptr;
  for (const record *t : S().templates)
    if (t->dtext.size() == dt.size() && t->dtext != dt && applies(*t, leaf)) return t;
  return nullptr;
}

// How many names directory part `dt` holds: on the disk, or in the file table (each a
// leaf that may be searched for).
static size_t names_here(std::string_view dt) {
  memo_state &st = S();
  install_hooks();
  if (!st.names_indexed) {
    hash_map(&files, index_name);
    st.names_indexed = true;
  }
  const std::vector<const char *> *names = st.names_in_dir.find(dt);
  size_t in_table = names == nullptr ? 0 : names->size();
  const void *dir = directory_part_if_known(dt.data(), dt.size());
  return std::max(in_table, dir != nullptr ? dir_names_known(dir) : 0);
}

// Whether directory part `dt` holds too few names for a record to pay: asked of the
// directory first, of the file table only when the directory has few.
static bool few_names(std::string_view dt) {
  const void *dir = directory_part_if_known(dt.data(), dt.size());
  if (dir != nullptr && dir_names_known(dir) >= MIN_DIR_NAMES) return false;
  return names_here(dt) < MIN_DIR_NAMES;
}

// Replaying.


static void replay(record &rec, struct file *file, std::string_view leaf) {
  memo_state &st = S();
  rec.replayed.insert(leaf);
  st.replay_order.push_back({&rec, leaf.data()});
  static std::string f, learnt;
  unsigned built = ~0u;
  for (size_t li = 0; li < rec.links.size(); ++li) {
    const fact_link &l = rec.links[li];
    if (!link_may_apply(l, leaf)) {
      li = l.run_end - 1;  // the others of its run fail the same tests
      continue;
    }
    if (l.imp != built) {
      const checked_name &cn = rec.checks[rec.imps[l.imp]];
      f.assign(cn.xf());
      f.append(leaf.substr(cn.rep.j, leaf.size() - cn.rep.j - cn.rep.k));
      f.append(cn.rep.y);
      built = l.imp;
    }
    if (leaf_of(*l.to, l.to->checks[l.check], f, learnt)) refuse(*l.to, learnt);
  }
  if (rec.max_deps > max_pattern_deps) max_pattern_deps = rec.max_deps;
  if (rec.stem_touched) file->stem = nullptr;
}

// `rec`, which applies to `leaf`, when it answers a search of it: not when a name it
// checks is known for the leaf, nor when it replayed the leaf already.
static record *answer(record &rec, std::string_view leaf) {
  if (!rec.refused.empty() && rec.refused.find(leaf) != rec.refused.end()) return nullptr;
  return rec.replayed.count(leaf) != 0 ? nullptr : &rec;
}

// The record that answers a search of `file`, or null; *may_record tells whether the
// search may be recorded instead. A probe changes nothing the search would (it is not
// run yet): it may only note a directory, or move a record there, as the search would.
static record *find_record(struct file *file, std::string_view *leafp, bool *may_record,
                           bool probe) {
  memo_state &st = S();
  *may_record = false;
  if (!memo_allowed()) return nullptr;
  if (st.rules_version != pattern_rule_changes || st.vpath_version != vpath_changes()) {
    if (!st.records.empty()) drop_kept_facts();
    st.rules_version = pattern_rule_changes;
    st.vpath_version = vpath_changes();
  }
  if (file->deps != nullptr) return nullptr;
  std::string_view name(file->name);
  if (name.empty() || name.compare(0, 2, "./") == 0) return nullptr;
  std::string_view dt = dir_text_of(name), leaf = name.substr(dt.size());
  if (leaf.empty() || leaf.find('(') != std::string_view::npos ||
      dt.find('(') != std::string_view::npos)
    return nullptr;
  *leafp = leaf;
  // Searches come directory after directory: the last one asked about is kept.
  if (st.last_dm == nullptr || st.last_dt != dt) {
    auto it = st.by_dir.find(dt);
    if (it == st.by_dir.end()) {
      st.dir_keys.push_back(std::make_unique<std::string>(dt));
      it = st.by_dir.emplace(*st.dir_keys.back(), dir_memo()).first;
    }
    st.last_dt.assign(dt);
    st.last_dm = &it->second;
  }
  dir_memo &dm = *st.last_dm;
  for (record *rec : dm.records)
    if (applies(*rec, leaf)) return answer(*rec, leaf);
  if (dm.records.size() >= MAX_RECORDS_PER_DIR || dm.futile >= MAX_FUTILE || dm.small)
    return nullptr;
  // The first search in a directory reads it: the second knows whether a record can
  // pay for itself there (a record costs some searches' worth).  A probe leaves the
  // visit unnoted.
  if (!dm.seen) {
    if (!probe) dm.seen = true;
    // A directory read already (by a wildcard, say) tells at once.
    const void *dir = directory_part_if_known(dt.data(), dt.size());
    if (dir == nullptr || dir_names_known(dir) < MIN_DIR_NAMES) return nullptr;
  }
  if (dm.records.empty() && few_names(dt)) {
    if (!probe) dm.small = true;
    return nullptr;
  }
  // A search elsewhere may stand for the one that would be recorded here.
  if (const record *t = template_for(dt, leaf)) {
    record *rec = clone_record(*t, dt);
    return answer(*rec, leaf);
  }
  if (probe) return nullptr;
  *may_record = true;
  return nullptr;
}

bool memo_replay(struct file *file) {
  memo_state &st = S();
  st.rec_started = false;
  std::string_view leaf;
  bool may_record;
  record *found = find_record(file, &leaf, &may_record, false);
  st.checking = false;
  if (found != nullptr) {
    ++st.replays;
    replay(*found, file, leaf);
    return true;
  }
  if (!may_record) return false;
  std::string_view dt(file->name, leaf.data() - file->name);
  recorder &rc = st.rec;
  rc.file = file;
  rc.dtext.assign(dt);
  rc.leaf.assign(leaf);
  rc.lo = 1;
  rc.hi = 1L << 30;
  rc.req_pre = rc.req_suf = 0;
  rc.tests.clear();
  rc.stack.clear();
  name_rep top;
  top.x.assign(dt);
  rc.stack.push_back(std::move(top));
  rc.built_ok = false;
  rc.checks.clear();
  rc.imps.clear();
  rc.own.clear();
  rc.max_deps = 0;
  rc.stem_touched = false;
  rc.dir_touched = false;
  st.rec_started = true;
  st.rec_valid = true;
  memo_recording = true;
  return false;
}

bool memo_would_replay(struct file *file, std::vector<std::string> *names, unsigned int *deps,
                       bool *stem_cleared) {
  std::string_view leaf;
  bool may_record;
  record *rec = find_record(file, &leaf, &may_record, true);
  S().checking = rec != nullptr;
  if (rec == nullptr) return false;
  names->clear();
  for (unsigned ci : rec->imps) names->push_back(instantiate(rec->checks[ci].rep, leaf));
  *deps = rec->max_deps;
  *stem_cleared = rec->stem_touched;
  return true;
}

static dir_memo &memo_of_dir(const std::string &dtext) {
  memo_state &st = S();
  auto it = st.by_dir.find(dtext);
  if (it == st.by_dir.end()) {
    st.dir_keys.push_back(std::make_unique<std::string>(dtext));
    it = st.by_dir.emplace(*st.dir_keys.back(), dir_memo()).first;
  }
  return it->second;
}

void memo_search_done(bool found) {
  memo_state &st = S();
  if (!st.rec_started) return;
  st.rec_started = false;
  bool valid = st.rec_valid && !found;
  memo_recording = false;
  st.rec_valid = false;
  if (!valid) {
    // A search that found a rule cannot be replayed either: where leaves keep finding
    // rules, recording is soon given up.
    ++memo_of_dir(st.rec.dtext).futile;
    return;
  }
  dir_memo &dm = memo_of_dir(st.rec.dtext);
  // A search that tried no name cost next to nothing: no record for it.
  if (st.rec.checks.empty()) {
    ++dm.futile;
    return;
  }
  size_t before = st.records.size();
  make_record();
  if (st.records.size() == before) ++dm.futile;
}

unsigned long memo_replays(void) { return S().replays; }
