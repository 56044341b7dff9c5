// String cache: every distinct text is stored once in large append-only
// buffers, so interned names can be compared by pointer and never freed.
#include "core/strcache.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/hash.h"
#include "core/misc.h"

// One storage buffer, allocated together with its record.
struct strcache {
  struct strcache *next;  // the next older buffer
  char *end;              // first unused byte of buffer
  int count;              // strings stored here
  int bytesfree;          // bytes of buffer still free
  uint32_t handle;        // the handle of buffer[0] (see below)
  long made;              // its number in the order of creation (from 1)
  struct strcache *next_with_room;  // the next older buffer with as many bytes free
  char buffer[];          // the storage
};

static struct strcache *strcache = nullptr;  // newest buffer first
static int bufsize = 8176;                   // size of every new buffer; only grows
static unsigned long total_adds = 0;         // intern requests

// ---- Storage by handle ----
// Buffers are carved from chunks of 2^CHUNK_BITS bytes (a larger buffer takes several
// in a row), so that every interned string has a 32-bit handle: its chunk's number,
// then its offset there. The table of strings stores handles, half the size of
// pointers. Handle 0 is the first buffer's record, never a string.
static const unsigned CHUNK_BITS = 20;
static const size_t CHUNK_SIZE = size_t{1} << CHUNK_BITS;
static const size_t MAX_CHUNKS = size_t{1} << (32 - CHUNK_BITS);
// Chunk number -> its first byte. A static table, so that its memory pages cost
// nothing until used (a run mostly uses one or two chunks of the 4,096).
static char *chunk_base[MAX_CHUNKS];
static size_t chunks = 0;      // chunks in use
static size_t chunk_used = 0;  // bytes taken from the last chunk

// `size` bytes, aligned for a buffer record, that lie in consecutive chunks.
static char *chunk_alloc(size_t size, uint32_t *handle) {
  size = (size + alignof(struct strcache) - 1) & ~(alignof(struct strcache) - 1);
  if (chunks == 0 || chunk_used + size > CHUNK_SIZE) {
    size_t n = (size + CHUNK_SIZE - 1) >> CHUNK_BITS;
    if (chunks + n > MAX_CHUNKS) fatal(NILF, _("virtual memory exhausted"));
    // Never freed; the pages of a chunk not yet written cost no memory.
    char *block = static_cast<char *>(xmalloc(n << CHUNK_BITS));
    for (size_t i = 0; i < n; ++i) chunk_base[chunks + i] = block + (i << CHUNK_BITS);
    chunks += n;
    chunk_used = size - ((n - 1) << CHUNK_BITS);
    *handle = static_cast<uint32_t>((chunks - n) << CHUNK_BITS);
    return block;
  }
  *handle = static_cast<uint32_t>(((chunks - 1) << CHUNK_BITS) | chunk_used);
  char *p = chunk_base[chunks - 1] + chunk_used;
  chunk_used += size;
  return p;
}

// The string of a handle.
static inline const char *handle_text(uint32_t h) {
  return chunk_base[h >> CHUNK_BITS] + (h & (CHUNK_SIZE - 1));
}

// The buffers that still have room, by free bytes and, among equals, newest first:
// the best fit for a string is then found in a few steps instead of a walk of every
// buffer. A buffer with fewer than ROOMS bytes free (an older one, mostly full) is in
// the list of its room, and a bit per room says which lists hold any; the few with
// more room (the buffers still being filled) are in a set.
static const int ROOMS = 512;
static_assert(ROOMS % 64 == 0 && ROOMS / 64 <= 64, "one word tells which words of bits are set");
static struct strcache *with_room[ROOMS];  // newest first, chained by next_with_room
static uint64_t room_bits[ROOMS / 64];     // bit r: with_room[r] is not empty
static uint64_t room_words;                // bit w: room_bits[w] is not zero
using fit_key = std::tuple<int, long, struct strcache *>;  // bytesfree, -creation, buffer
static std::set<fit_key> by_room;  // the buffers with ROOMS bytes free or more
static decltype(by_room)::node_type spare_node;  // the node of the last one taken out
static long buffers_made = 0;

// Files sp under its room.
static void room_add(struct strcache *sp) {
  const int r = sp->bytesfree;
  if (r >= ROOMS) {
    if (spare_node) {
      spare_node.value() = fit_key(r, -sp->made, sp);
      by_room.insert(std::move(spare_node));
    } else {
      by_room.insert(fit_key(r, -sp->made, sp));
    }
    return;
  }
  struct strcache **link = &with_room[r];
  while (*link != nullptr && (*link)->made > sp->made) link = &(*link)->next_with_room;
  sp->next_with_room = *link;
  *link = sp;
  room_bits[r / 64] |= uint64_t{1} << (r % 64);
  room_words |= uint64_t{1} << (r / 64);
}

// The buffer with the fewest free bytes, at least `need`, the newest among equals,
// taken out of the index; null when none has the room.
static struct strcache *room_take(int need) {
  if (need < ROOMS) {
    int w = need / 64;
    uint64_t bits = room_bits[w] & (~uint64_t{0} << (need % 64));
    if (bits == 0) {
      // The next word with a bit set.
      const uint64_t words = w + 1 < ROOMS / 64 ? room_words & (~uint64_t{0} << (w + 1)) : 0;
      if (words != 0) {
        w = __builtin_ctzll(words);
        bits = room_bits[w];
      }
    }
    if (bits != 0) {
      const int r = w * 64 + __builtin_ctzll(bits);
      struct strcache *sp = with_room[r];
      with_room[r] = sp->next_with_room;
      if (with_room[r] == nullptr) {
        room_bits[w] &= ~(uint64_t{1} << (r % 64));
        if (room_bits[w] == 0) room_words &= ~(uint64_t{1} << w);
      }
      return sp;
    }
  }
  auto it = by_room.lower_bound(fit_key(std::max(need, ROOMS), LONG_MIN, nullptr));
  if (it == by_room.end()) return nullptr;
  spare_node = by_room.extract(it);  // put back with its new room, mostly
  return std::get<2>(spare_node.value());
}

// Every buffer by the address of its storage, sorted, so that asking whether a
// pointer was interned costs one binary search of a small array rather than a walk
// of every buffer.
using buffer_entry = std::pair<const char *, const struct strcache *>;
static std::vector<buffer_entry> by_address;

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

// Keeps the hashes h of a text for res, its interned copy, unless they are kept.
static void remember_hashes(const char *res, const struct interned_hashes &h) {
  struct interned_hashes &e = recent_slot(res);
  if (e.str == res) return;
  e = {res, h.hash_1, h.hash_2, h.tag};
}

// ---- The table of interned strings ----
// Open addressing with the probe order, growth and statistics of hash.h's tables
// (double hashing with string_hash_1 and string_hash_2, rebuilt at 15/16 full), so
// that its -p statistics read the same, but stored compactly: a handle and a 16-bit
// tag per slot instead of a pointer, a 32-bit tag and a filter byte. Strings are
// never removed, so there are no tombstones. A slot's tag and handle lie side by
// side, so that a probe which finds the string reads one place of the table, not two.
struct __attribute__((packed)) string_slot {
  uint32_t handle;  // the string's handle (valid where the tag is not 0)
  uint16_t tag;     // 0 when empty, else the string's short tag
};
static_assert(sizeof(struct string_slot) == 6, "a slot takes 6 bytes");

struct string_table {
  struct string_slot *slots;
  unsigned long size, capacity, fill, empty_slots, collisions, lookups;
  unsigned int rehashes;
};
static struct string_table strings;

// The short tag of a strong hash: never 0, which marks an empty slot.
static inline uint16_t short_tag(unsigned long strong) {
  uint16_t t = static_cast<uint16_t>(strong ^ (strong >> 16));
  return t == 0 ? 1 : t;
}

// Sets up an empty table of `size` slots, a power of two.
static void string_table_alloc(struct string_table *t, unsigned long size) {
  t->size = size;
  t->capacity = size - size / 16;
  t->empty_slots = size - t->fill;
  t->slots = static_cast<struct string_slot *>(xcalloc(size * sizeof(struct string_slot)));
}

// The slot holding `str` or the empty one where it would go, counted as a look-up;
// hash_2 is the text's string_hash_2, or 0 when not worked out yet.
static unsigned long string_table_find(struct string_table *t, const char *str,
                                       unsigned long hash_1, unsigned long hash_2, uint16_t tag) {
  const unsigned long mask = t->size - 1;
  unsigned long step = 0;
  t->lookups++;
  for (;;) {
    hash_1 &= mask;
    const struct string_slot &s = t->slots[hash_1];
    if (s.tag == 0) return hash_1;
    if (s.tag == tag) {
      const char *item = handle_text(s.handle);
      if (item == str || strcmp(item, str) == 0) return hash_1;
    }
    t->collisions++;
    if (step == 0) step = (hash_2 != 0 ? hash_2 : strcache_hash_2(str)) | 1;
    hash_1 += step;
  }
}

// Rebuilds the slot arrays, doubling them when the fill has reached capacity.
static void string_table_rehash(struct string_table *t) {
  struct string_slot *old_slots = t->slots;
  unsigned long old_size = t->size;
  string_table_alloc(t, t->fill >= t->capacity ? t->size * 2 : t->size);
  t->rehashes++;
  const unsigned long mask = t->size - 1;
  for (unsigned long i = 0; i < old_size; ++i) {
    // The hashes read the text: fetch it a few slots ahead.
    if (i + 8 < old_size && old_slots[i + 8].tag != 0)
      __builtin_prefetch(handle_text(old_slots[i + 8].handle));
    if (old_slots[i].tag == 0) continue;
    // Every slot met is another string's: a collision, as a look-up would count it.
    const char *item = handle_text(old_slots[i].handle);
    unsigned long hash_1 = strcache_hash_1(item), hash_2 = 0;
    t->lookups++;
    for (;;) {
      hash_1 &= mask;
      if (t->slots[hash_1].tag == 0) break;
      t->collisions++;
      if (hash_2 == 0) hash_2 = strcache_hash_2(item) | 1;
      hash_1 += hash_2;
    }
    t->slots[hash_1] = old_slots[i];
  }
  t->empty_slots = t->size - t->fill;
  free(old_slots);
}

// Stores the string `handle` (whose text is `res`) in the empty slot `slot`.
static void string_table_insert_at(struct string_table *t, unsigned long slot, uint32_t handle,
                                   uint16_t tag, const char *res, const struct interned_hashes &h) {
  t->slots[slot].handle = handle;
  t->slots[slot].tag = tag;
  t->fill++;
  t->empty_slots--;
  if (t->empty_slots < t->size - t->capacity || t->empty_slots == 0) {
    string_table_rehash(t);
    // The tables of hash.h look the new item up again after a rebuild; so does this
    // one, for the same statistics.
    string_table_find(t, res, h.hash_1, h.hash_2, tag);
  }
}

void strcache_init(void) {
  if (strings.slots != nullptr)  // already created: keep the interned strings
    return;
  string_table_alloc(&strings, 8192);
}

// A new, empty buffer of bufsize bytes at the head of the list.
static struct strcache *new_cache(void) {
  uint32_t handle;
  struct strcache *sp = reinterpret_cast<struct strcache *>(
      chunk_alloc(sizeof(struct strcache) + static_cast<size_t>(bufsize), &handle));
  sp->handle = handle + static_cast<uint32_t>(offsetof(struct strcache, buffer));
  sp->end = sp->buffer;
  sp->count = 0;
  sp->bytesfree = bufsize;
  sp->next = strcache;
  strcache = sp;
  sp->made = ++buffers_made;
  sp->next_with_room = nullptr;
  const char *start = sp->buffer;
  by_address.insert(std::upper_bound(by_address.begin(), by_address.end(), start,
                                     [](const char *p, const buffer_entry &e) {
                                       return std::less<const char *>()(p, e.first);
                                     }),
                    buffer_entry(start, sp));
  return sp;
}

// Copies len bytes of str and a NUL into the fullest buffer that has room; sets
// *handle to the copy's handle.
static const char *add_string(const char *str, size_t len, uint32_t *handle) {
  if (len >= static_cast<size_t>(bufsize)) bufsize = static_cast<int>(len * 2);

  // Best fit keeps the older, nearly full buffers in use for short strings.
  struct strcache *best = room_take(static_cast<int>(len + 1));
  if (best == nullptr) best = new_cache();

  char *res = best->end;
  *handle = best->handle + static_cast<uint32_t>(res - best->buffer);
  memcpy(res, str, len);
  res[len] = '\0';
  best->end += len + 1;
  best->bytesfree -= static_cast<int>(len + 1);
  best->count++;
  if (best->bytesfree > 0) room_add(best);
  return res;
}

// Texts interned lately, found again by their length and last bytes: generated
// makefiles name the same file on line after line, and a text met again is then
// compared once instead of hashed and looked up. Each entry keeps what the look-up in
// the table would count (its collisions, valid until the table is rebuilt), so the
// statistics read the same.
// The hashes are 32-bit values (see string_hashes), so an entry takes 32 bytes and the
// whole table two memory pages.
struct interned_copy {
  const char *res;  // the interned text, or null
  uint32_t len;
  uint32_t hash_1, hash_2, tag;
  uint32_t collisions;  // the table's collisions on the way to its slot
  uint32_t rehashes;    // the table's rebuilds when those were counted
};
static struct interned_copy copies[256];

static struct interned_copy &copy_slot(const char *str, size_t len) {
  uint64_t tail = 0;
  if (len >= 8)
    memcpy(&tail, str + len - 8, 8);  // one load
  else
    memcpy(&tail, str, len);
  return copies[((tail ^ len) * 0x9E3779B97F4A7C15ull) >> 56];
}

// Interns the NUL-terminated str, whose length is len or, when len is SIZE_MAX, not
// known yet.
static const char *add_hash(const char *str, size_t len) {
  // An interned text whose hashes are kept needs no pass over it; one interned lately
  // is found by comparing it; any other is hashed once for its slot, its probe step
  // and its tag.
  struct interned_hashes h = recent_slot(str);
  const bool known = h.str == str;
  struct interned_copy *copy = nullptr;
  if (!known) {
    if (len == SIZE_MAX) len = strlen(str);
    copy = &copy_slot(str, len);
    if (copy->res != nullptr && copy->len == len && copy->rehashes == strings.rehashes &&
        memcmp(copy->res, str, len) == 0) {
      ++total_adds;
      strings.lookups++;
      strings.collisions += copy->collisions;
      remember_hashes(copy->res, {copy->res, copy->hash_1, copy->hash_2, copy->tag});
      return copy->res;
    }
    string_hashes(str, &h.hash_1, &h.hash_2, &h.tag);
  }
  const uint16_t tag = short_tag(h.tag);
  const unsigned long collisions = strings.collisions;
  const unsigned int rehashes = strings.rehashes;
  unsigned long slot = string_table_find(&strings, str, h.hash_1, h.hash_2, tag);
  ++total_adds;
  const char *res;
  if (strings.slots[slot].tag != 0) {
    res = handle_text(strings.slots[slot].handle);
    if (!known) remember_hashes(res, h);
  } else {
    uint32_t handle;
    res = add_string(str, len != SIZE_MAX ? len : strlen(str), &handle);
    if (!known) remember_hashes(res, h);
    string_table_insert_at(&strings, slot, handle, tag, res, h);
  }
  if (copy != nullptr && len < UINT32_MAX && strings.collisions - collisions < UINT32_MAX)
    *copy = {res,
             static_cast<uint32_t>(len),
             static_cast<uint32_t>(h.hash_1),
             static_cast<uint32_t>(h.hash_2),
             static_cast<uint32_t>(h.tag),
             static_cast<uint32_t>(strings.collisions - collisions),
             rehashes};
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
  auto it = std::upper_bound(
      by_address.begin(), by_address.end(), str,
      [](const char *p, const buffer_entry &e) { return std::less<const char *>()(p, e.first); });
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
  // The string count covers the older buffers only, and the buffer count always
  // includes the newest one (1 when none exists yet).
  int lastused = 0, lastfree = 0;
  const struct strcache *older = nullptr;
  if (strcache != nullptr) {
    lastused = static_cast<int>(strcache->end - strcache->buffer);
    lastfree = strcache->bytesfree;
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
  int allstrs = numstrs;
  int allbuffs = numbuffs + 1;

  printf(_("\n%s # of strings in strcache: %d / lookups = %lu / hits = %lu\n"), prefix, allstrs,
         total_adds, total_adds - static_cast<unsigned long>(allstrs));
  printf(_("%s # of strcache buffers: %d (* %d B/buffer = %d B)\n"), prefix, allbuffs, bufsize,
         allbuffs * bufsize);
  printf(_("%s strcache used: total = %d (%d) / max = %d / min = %d / avg = %d\n"), prefix, totsize,
         lastused, maxsize, minsize, avgsize);
  printf(_("%s strcache free: total = %d (%d) / max = %d / min = %d / avg = %d\n"), prefix, totfree,
         lastfree, maxfree, minfree, avgfree);

  fputs(_("\n# strcache hash-table stats:\n# "), stdout);
  hash_table view = {};
  view.ht_size = strings.size;
  view.ht_fill = strings.fill;
  view.ht_rehashes = strings.rehashes;
  view.ht_collisions = strings.collisions;
  view.ht_lookups = strings.lookups;
  hash_print_stats(&view, stdout);
}
