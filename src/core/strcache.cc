// String cache: every distinct text is stored once in large append-only
// buffers, so interned names can be compared by pointer and never freed.
#include "core/strcache.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <tuple>

#include "core/hash.h"
#include "core/misc.h"

// One storage buffer, allocated together with its record.
struct strcache {
  struct strcache *next;  // the next older buffer
  char *end;              // first unused byte of buffer
  int count;              // strings stored here
  int bytesfree;          // bytes of buffer still free
  char buffer[];          // the storage
};

static struct strcache *strcache = nullptr;  // newest buffer first
static int bufsize = 8176;                   // size of every new buffer; only grows
static hash_table strings;                   // the interned strings
static unsigned long total_adds = 0;         // intern requests

// The buffers that still have room, ordered by free bytes and, among equals, newest
// first: the best fit for a string is then one search away instead of a walk of
// every buffer.
using fit_key = std::tuple<int, long, struct strcache *>;  // bytesfree, -creation, buffer
static std::set<fit_key> by_room;
static long buffers_made = 0;

// Every buffer by the address of its storage, so that asking whether a pointer was
// interned costs one search rather than a walk of every buffer.
static std::map<const char *, const struct strcache *> by_address;

// The hashes of recently interned strings, by address. An interned text never moves
// or changes, and a name is mostly looked up in other tables just after it was
// interned: those look-ups take its hashes from here instead of reading it again.
// hash_2 is 0 until asked for.
struct interned_hashes {
  const char *str;
  unsigned long hash_1, hash_2, tag;
};
static struct interned_hashes recent[1024];

static struct interned_hashes &recent_slot(const char *str) {
  return recent[(reinterpret_cast<uintptr_t>(str) * 0x9E3779B97F4A7C15ull) >> 54];
}

// The hashes of the text being interned when it is not an interned string whose
// hashes are kept: all three are worked out in one pass before its look-up, which
// takes them from here (str is null outside add_hash).
static struct interned_hashes pending = {nullptr, 0, 0, 0};

unsigned long strcache_hash_1(const char *str) {
  const struct interned_hashes &e = recent_slot(str);
  return e.str == str ? e.hash_1 : string_hash_1(str);
}

unsigned long strcache_hash_2(const char *str) {
  struct interned_hashes &e = recent_slot(str);
  if (e.str != str) return string_hash_2(str);
  if (e.hash_2 == 0) e.hash_2 = string_hash_2(str);
  return e.hash_2;
}

unsigned long strcache_hash_tag(const char *str) {
  const struct interned_hashes &e = recent_slot(str);
  return e.str == str ? e.tag : string_strong_hash(str);
}

static unsigned long str_hash_1(const void *key) {
  const char *str = static_cast<const char *>(key);
  return str == pending.str ? pending.hash_1 : strcache_hash_1(str);
}
static unsigned long str_hash_2(const void *key) {
  const char *str = static_cast<const char *>(key);
  return str == pending.str ? pending.hash_2 : strcache_hash_2(str);
}
static int str_hash_cmp(const void *x, const void *y) {
  return x == y ? 0 : strcmp(static_cast<const char *>(x), static_cast<const char *>(y));
}

// Tag of a string, which tells apart the texts that the string hash piles up.
static unsigned long str_hash_tag(const void *key) {
  const char *str = static_cast<const char *>(key);
  return str == pending.str ? pending.tag : strcache_hash_tag(str);
}

// Keeps the pending hashes for res, the interned copy of the pending text.
static void remember_hashes(const char *res) {
  struct interned_hashes &e = recent_slot(res);
  if (e.str == res) return;
  e = {res, pending.hash_1, pending.hash_2, pending.tag};
}

void strcache_init(void) {
  if (strings.ht_vec != nullptr)  // already created: keep the interned strings
    return;
  hash_init(&strings, 8000, str_hash_1, str_hash_2, str_hash_cmp);
  // Numbered names share long probe paths: the tags keep each probe from
  // loading the strings it passes.
  hash_use_tags(&strings, str_hash_tag);
}

// A new, empty buffer of bufsize bytes at the head of the list.
static struct strcache *new_cache(void) {
  struct strcache *sp = static_cast<struct strcache *>(
      xmalloc(sizeof(struct strcache) + static_cast<size_t>(bufsize)));
  sp->end = sp->buffer;
  sp->count = 0;
  sp->bytesfree = bufsize;
  sp->next = strcache;
  strcache = sp;
  ++buffers_made;
  by_address.emplace(sp->buffer, sp);
  return sp;
}

// Copies len bytes of str and a NUL into the fullest buffer that has room.
static const char *add_string(const char *str, size_t len) {
  if (len >= static_cast<size_t>(bufsize)) bufsize = static_cast<int>(len * 2);

  // Best fit keeps the older, nearly full buffers in use for short strings.
  // The chosen buffer's entry is taken out and put back with its new room, so its
  // node is reused.
  decltype(by_room)::node_type entry;
  struct strcache *best = nullptr;
  auto it = by_room.lower_bound(fit_key(static_cast<int>(len + 1), LONG_MIN, nullptr));
  if (it != by_room.end()) {
    entry = by_room.extract(it);
    best = std::get<2>(entry.value());
  } else {
    best = new_cache();
  }

  char *res = best->end;
  memcpy(res, str, len);
  res[len] = '\0';
  best->end += len + 1;
  best->bytesfree -= static_cast<int>(len + 1);
  best->count++;
  if (best->bytesfree > 0) {
    if (entry) {
      std::get<0>(entry.value()) = best->bytesfree;
      by_room.insert(std::move(entry));
    } else {
      by_room.insert(fit_key(best->bytesfree, -buffers_made, best));
    }
  }
  return res;
}

// Interns the NUL-terminated str, whose length is len or, when len is SIZE_MAX, not
// known yet.
static const char *add_hash(const char *str, size_t len) {
  // An interned text whose hashes are kept needs no pass over it.
  bool known = recent_slot(str).str == str;
  if (!known) {
    pending.str = str;
    len = string_hashes(str, &pending.hash_1, &pending.hash_2, &pending.tag);
  }
  void **slot = hash_find_slot(&strings, str);
  ++total_adds;
  const bool fresh = HASH_VACANT(*slot);
  const char *res = fresh ? add_string(str, len != SIZE_MAX ? len : strlen(str))
                          : static_cast<const char *>(*slot);
  if (!known) remember_hashes(res);
  // The same address may hold another text at the next call.
  pending.str = nullptr;
  if (fresh) hash_insert_at(&strings, res, slot);
  return res;
}

const char *strcache_add(const char *str) { return add_hash(str, SIZE_MAX); }

const char *strcache_add_len(const char *str, size_t len) {
  if (str[len] != '\0') {
    // A reused scratch buffer gives the text its terminating NUL.
    static char *scratch = nullptr;
    static size_t scratch_size = 0;
    if (len + 1 > scratch_size) {
      scratch_size = len + 1 < 256 ? 256 : (len + 1) * 2;
      scratch = static_cast<char *>(xrealloc(scratch, scratch_size));
    }
    memcpy(scratch, str, len);
    scratch[len] = '\0';
    str = scratch;
  }
  return add_hash(str, len);
}

int strcache_iscached(const char *str) {
  // The checks of the file table at exit ask about strings interned one after
  // another, which mostly share a buffer: try the buffer of the last answer first.
  static const struct strcache *last_found = nullptr;
  if (last_found != nullptr && str >= last_found->buffer && str < last_found->end) return 1;
  auto it = by_address.upper_bound(str);
  if (it == by_address.begin()) return 0;
  const struct strcache *sp = (--it)->second;
  if (str < sp->buffer || str >= sp->end) return 0;
  last_found = sp;
  return 1;
}

int strcache_setbufsize(int size) {
  if (size > bufsize) bufsize = size;
  return bufsize;
}

void strcache_print_stats(const char *prefix) {
  // The newest buffer is still being filled, so it is reported apart.
  int lastused = 0, lastfree = 0, laststrs = 0, lastbuffs = 0;
  const struct strcache *older = nullptr;
  if (strcache != nullptr) {
    lastused = static_cast<int>(strcache->end - strcache->buffer);
    lastfree = strcache->bytesfree;
    laststrs = strcache->count;
    lastbuffs = 1;
    older = strcache->next;
  }

  int numbuffs = 0, numstrs = 0;
  int totsize = 0, maxsize = 0, minsize = bufsize;
  int totfree = 0, maxfree = 0, minfree = bufsize;
  for (const struct strcache *sp = older; sp != nullptr; sp = sp->next) {
    int used = static_cast<int>(sp->end - sp->buffer);
    ++numbuffs;
    numstrs += sp->count;
    totsize += used;
    if (used > maxsize) maxsize = used;
    if (used < minsize) minsize = used;
    totfree += sp->bytesfree;
    if (sp->bytesfree > maxfree) maxfree = sp->bytesfree;
    if (sp->bytesfree < minfree) minfree = sp->bytesfree;
  }
  int avgsize = numbuffs ? totsize / numbuffs : 0;
  int avgfree = numbuffs ? totfree / numbuffs : 0;
  int allstrs = numstrs + laststrs;
  int allbuffs = numbuffs + lastbuffs;

  printf(_("\n%s # of strings in strcache: %d / lookups = %lu / hits = %lu\n"), prefix, allstrs,
         total_adds, total_adds - static_cast<unsigned long>(allstrs));
  printf(_("%s # of strcache buffers: %d (* %d B/buffer = %d B)\n"), prefix, allbuffs, bufsize,
         allbuffs * bufsize);
  printf(_("%s strcache used: total = %d (%d) / max = %d / min = %d / avg = %d\n"), prefix, totsize,
         lastused, maxsize, minsize, avgsize);
  printf(_("%s strcache free: total = %d (%d) / max = %d / min = %d / avg = %d\n"), prefix, totfree,
         lastfree, maxfree, minfree, avgfree);

  fputs(_("\n# strcache hash-table stats:\n# "), stdout);
  hash_print_stats(&strings, stdout);
}
