// Open-addressing hash table with double hashing over a power-of-two slot
// array, and the string hash shared by all name-keyed tables.
#include "core/hash.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/misc.h"

// The tombstone: the address of the global itself, unique and never an item.
void *hash_deleted_item = &hash_deleted_item;

// Smallest power of two greater than n (so an exact power is doubled).
static unsigned long round_up_2(unsigned long n) {
  n |= n >> 1;
  n |= n >> 2;
  n |= n >> 4;
  n |= n >> 8;
  n |= n >> 16;
  return n + 1;
}

void hash_init(hash_table *ht, unsigned long size, hash_func_t hash_1, hash_func_t hash_2,
               hash_cmp_func_t hash_cmp) {
  ht->ht_size = round_up_2(size);
  ht->ht_empty_slots = ht->ht_size;
  ht->ht_vec = static_cast<void **>(calloc(ht->ht_size, sizeof(void *)));
  if (ht->ht_vec == nullptr) {
    fprintf(stderr, _("can't allocate %lu bytes for hash table: memory exhausted"),
            ht->ht_size * static_cast<unsigned long>(sizeof(void *)));
    exit(1);
  }
  ht->ht_capacity = ht->ht_size - (ht->ht_size / 16);
  ht->ht_fill = 0;
  ht->ht_collisions = 0;
  ht->ht_lookups = 0;
  ht->ht_rehashes = 0;
  ht->ht_hash_1 = hash_1;
  ht->ht_hash_2 = hash_2;
  ht->ht_compare = hash_cmp;
  ht->ht_tags = nullptr;
  ht->ht_hash_tag = nullptr;
  ht->ht_filter = nullptr;
  ht->ht_keeps_hashes = 0;
}

// Tags of slots without an item; an item's tag is never one of these.
static const uint16_t HASH_TAG_EMPTY = 0;
static const uint16_t HASH_TAG_DELETED = 1;

// The strong hash of an item's key, moved off 0 and 1 (the filter's bits come
// from it, as they always have).
static uint32_t item_tag(const hash_table *ht, const void *item) {
  uint32_t tag = static_cast<uint32_t>((*ht->ht_hash_tag)(item));
  return tag <= 1 ? tag + 2 : tag;
}

// The slot tag of a strong hash: its two halves folded, moved off the reserved values.
static inline uint16_t slot_tag(uint32_t tag) {
  uint16_t t = static_cast<uint16_t>(tag ^ (tag >> 16));
  return t <= HASH_TAG_DELETED ? static_cast<uint16_t>(t + 2) : t;
}

// Bytes of a block's tags, before its kept hashes.
static size_t tags_bytes(unsigned long size) { return (sizeof(uint16_t) * size + 3) & ~size_t{3}; }

// A block of empty tags for `size` slots, with room for their kept hashes when `keep`.
static uint16_t *new_tags(unsigned long size, bool keep) {
  size_t bytes = tags_bytes(size) + (keep ? sizeof(struct hash_key_hashes) * size : 0);
  uint16_t *tags = static_cast<uint16_t *>(xmalloc(bytes));
  memset(tags, 0, sizeof(uint16_t) * size);
  return tags;
}

// The kept hashes of a block of tags for `size` slots.
static struct hash_key_hashes *key_hashes(uint16_t *tags, unsigned long size) {
  return reinterpret_cast<struct hash_key_hashes *>(reinterpret_cast<char *>(tags) +
                                                    tags_bytes(size));
}

void hash_use_tags(hash_table *ht, hash_func_t tag_func, bool filter) {
  ht->ht_hash_tag = tag_func;
  ht->ht_tags = new_tags(ht->ht_size, false);
  if (filter) ht->ht_filter = static_cast<uint8_t *>(xcalloc(ht->ht_size));
}

// The two filter bits of a tag, out of the 8 * ht_size bits of the filter.
static void filter_bits(const hash_table *ht, uint32_t tag, unsigned long bits[2]) {
  const unsigned long mask = ht->ht_size * 8 - 1;
  bits[0] = tag & mask;
  bits[1] = ((tag >> 16 | tag << 16) * 0x9e3779b1u) & mask;
}

// Records in the filter that an item with this tag is stored.
static void filter_add(hash_table *ht, uint32_t tag) {
  if (ht->ht_filter == nullptr) return;
  unsigned long bits[2];
  filter_bits(ht, tag, bits);
  for (unsigned long b : bits) ht->ht_filter[b / 8] |= static_cast<uint8_t>(1u << (b % 8));
}

void hash_add_filter(hash_table *ht) {
  if (ht->ht_tags == nullptr || ht->ht_filter != nullptr) return;
  ht->ht_filter = static_cast<uint8_t *>(xcalloc(ht->ht_size));
  for (unsigned long i = 0; i < ht->ht_size; ++i)
    if (!HASH_VACANT(ht->ht_vec[i])) filter_add(ht, item_tag(ht, ht->ht_vec[i]));
}

void hash_drop_filter(hash_table *ht) {
  free(ht->ht_filter);
  ht->ht_filter = nullptr;
}

// False when no item with this tag can be in the table.
static bool filter_may_hold(const hash_table *ht, uint32_t tag) {
  if (ht->ht_filter == nullptr) return true;
  unsigned long bits[2];
  filter_bits(ht, tag, bits);
  for (unsigned long b : bits)
    if ((ht->ht_filter[b / 8] & (1u << (b % 8))) == 0) return false;
  return true;
}

// Index of the slot p points at, for the tag beside it.
static unsigned long slot_index(const hash_table *ht, const void *p) {
  return static_cast<unsigned long>(static_cast<void *const *>(p) - ht->ht_vec);
}

// hash_find_slot for a tagged table: the same probe path and counts, but only
// an item whose tag matches the key's is loaded and compared.
static void **find_slot_tagged(hash_table *ht, const void *key, uint32_t key_hash) {
  const uint16_t key_tag = slot_tag(key_hash);
  void **deleted_slot = nullptr;
  unsigned long hash_2 = 0;
  unsigned long hash_1 = (*ht->ht_hash_1)(key);
  const unsigned long mask = ht->ht_size - 1;

  ht->ht_lookups++;
  for (;;) {
    hash_1 &= mask;
    const uint16_t tag = ht->ht_tags[hash_1];
    if (tag == HASH_TAG_EMPTY) return deleted_slot ? deleted_slot : &ht->ht_vec[hash_1];
    if (tag == HASH_TAG_DELETED) {
      if (deleted_slot == nullptr) deleted_slot = &ht->ht_vec[hash_1];
    } else {
      void *item = ht->ht_vec[hash_1];
      if (tag == key_tag && (key == item || (*ht->ht_compare)(key, item) == 0))
        return &ht->ht_vec[hash_1];
      ht->ht_collisions++;
    }
    if (hash_2 == 0) hash_2 = (*ht->ht_hash_2)(key) | 1;
    hash_1 += hash_2;
  }
}

// hash_find_slot for an untagged table, from the key's primary hash.
static void **find_slot_plain(hash_table *ht, const void *key, unsigned long hash_1) {
  void **deleted_slot = nullptr;
  unsigned long hash_2 = 0;
  const unsigned long mask = ht->ht_size - 1;

  ht->ht_lookups++;
  for (;;) {
    hash_1 &= mask;
    void **slot = &ht->ht_vec[hash_1];
    void *item = *slot;

    if (item == nullptr) return deleted_slot ? deleted_slot : slot;
    if (item == hash_deleted_item) {
      if (deleted_slot == nullptr) deleted_slot = slot;
    } else {
      if (key == item || (*ht->ht_compare)(key, item) == 0) return slot;
      ht->ht_collisions++;
    }
    // Odd steps visit every slot of a power-of-two table.
    if (hash_2 == 0) hash_2 = (*ht->ht_hash_2)(key) | 1;
    hash_1 += hash_2;
  }
}

void **hash_find_slot(hash_table *ht, const void *key) {
  if (ht->ht_tags != nullptr) return find_slot_tagged(ht, key, item_tag(ht, key));
  return find_slot_plain(ht, key, (*ht->ht_hash_1)(key));
}

// hash_find_item for a tagged table and a key with this tag.
static inline void *find_item_tagged(hash_table *ht, const void *key, uint32_t key_tag) {
  if (!filter_may_hold(ht, key_tag)) return nullptr;
  void *item = *find_slot_tagged(ht, key, key_tag);
  return HASH_VACANT(item) ? nullptr : item;
}

void *hash_find_item_tagged(hash_table *ht, const void *key, unsigned long tag) {
  uint32_t key_tag = static_cast<uint32_t>(tag);
  return find_item_tagged(ht, key, key_tag <= HASH_TAG_DELETED ? key_tag + 2 : key_tag);
}

void *hash_find_item(hash_table *ht, const void *key) {
  if (ht->ht_tags != nullptr) return find_item_tagged(ht, key, item_tag(ht, key));
  void *item = *hash_find_slot(ht, key);
  return HASH_VACANT(item) ? nullptr : item;
}

void *hash_find_item_hashed(hash_table *ht, const void *key, unsigned long hash_1) {
  if (ht->ht_tags != nullptr) return find_item_tagged(ht, key, item_tag(ht, key));
  void *item = *find_slot_plain(ht, key, hash_1);
  return HASH_VACANT(item) ? nullptr : item;
}

// The empty slot where a rebuild puts item, found and counted as hash_find_slot
// would: the new array holds no tombstones and only items different from this
// one, so every item met is a collision and no comparison is needed.
static unsigned long rehash_slot(hash_table *ht, const void *item) {
  unsigned long hash_2 = 0;
  unsigned long hash_1 = (*ht->ht_hash_1)(item);
  const unsigned long mask = ht->ht_size - 1;

  ht->ht_lookups++;
  for (;;) {
    hash_1 &= mask;
    if (ht->ht_vec[hash_1] == nullptr) return hash_1;
    ht->ht_collisions++;
    if (hash_2 == 0) hash_2 = (*ht->ht_hash_2)(item) | 1;
    hash_1 += hash_2;
  }
}

// The rebuild of a tagged table into its new, empty arrays: each item goes where
// rehash_slot would put it, counted alike, but from the hashes kept beside it; an item
// is read only for a secondary hash no probe has needed yet.
static void rehash_tagged(hash_table *ht, void **old_vec, uint16_t *old_tags,
                          unsigned long old_size) {
  const struct hash_key_hashes *old_hashes = key_hashes(old_tags, old_size);
  struct hash_key_hashes *hashes = key_hashes(ht->ht_tags, ht->ht_size);
  const unsigned long mask = ht->ht_size - 1;
  for (unsigned long i = 0; i < old_size; ++i) {
    if (old_tags[i] <= HASH_TAG_DELETED) continue;
    struct hash_key_hashes h = old_hashes[i];
    unsigned long hash_1 = h.hash_1;
    ht->ht_lookups++;
    for (;;) {
      hash_1 &= mask;
      if (ht->ht_tags[hash_1] == HASH_TAG_EMPTY) break;
      ht->ht_collisions++;
      if (h.hash_2 == 0) h.hash_2 = static_cast<uint32_t>((*ht->ht_hash_2)(old_vec[i]) | 1);
      hash_1 += h.hash_2;
    }
    ht->ht_vec[hash_1] = old_vec[i];
    ht->ht_tags[hash_1] = old_tags[i];
    hashes[hash_1] = h;
    filter_add(ht, h.tag);
  }
}

// Rebuilds the slot array, doubling it when the fill has reached capacity;
// this also drops every tombstone.
static void hash_rehash(hash_table *ht) {
  unsigned long old_size = ht->ht_size;
  void **old_vec = ht->ht_vec;
  uint16_t *old_tags = ht->ht_tags;

  if (ht->ht_fill >= ht->ht_capacity) {
    ht->ht_size *= 2;
    ht->ht_capacity = ht->ht_size - (ht->ht_size / 16);
  }
  ht->ht_rehashes++;
  ht->ht_vec = static_cast<void **>(xcalloc(sizeof(void *) * ht->ht_size));
  if (old_tags != nullptr) {
    ht->ht_tags = new_tags(ht->ht_size, ht->ht_keeps_hashes != 0);
    // Rebuilt from the items present, so deleted ones stop passing the filter.
    if (ht->ht_filter != nullptr) {
      free(ht->ht_filter);
      ht->ht_filter = static_cast<uint8_t *>(xcalloc(ht->ht_size));
    }
    if (ht->ht_keeps_hashes) {
      rehash_tagged(ht, old_vec, old_tags, old_size);
      ht->ht_empty_slots = ht->ht_size - ht->ht_fill;
      free(old_vec);
      free(old_tags);
      return;
    }
  }

  for (unsigned long i = 0; i < old_size; ++i) {
    // The hash functions read the item: fetch it a few slots ahead.
    if (i + 8 < old_size && !HASH_VACANT(old_vec[i + 8])) __builtin_prefetch(old_vec[i + 8]);
    if (!HASH_VACANT(old_vec[i])) {
      unsigned long to = rehash_slot(ht, old_vec[i]);
      ht->ht_vec[to] = old_vec[i];
      if (old_tags != nullptr) {
        ht->ht_tags[to] = old_tags[i];
        filter_add(ht, item_tag(ht, old_vec[i]));
      }
    }
  }
  ht->ht_empty_slots = ht->ht_size - ht->ht_fill;
  free(old_vec);
  free(old_tags);
}

void *hash_insert_at(hash_table *ht, const void *item, const void *slot) {
  void **s = static_cast<void **>(const_cast<void *>(slot));
  const void *old_item = *s;
  if (HASH_VACANT(old_item)) {
    ht->ht_fill++;
    if (old_item == nullptr) ht->ht_empty_slots--;
  }
  *s = const_cast<void *>(item);
  if (ht->ht_tags != nullptr) {
    const uint32_t tag = item_tag(ht, item);
    const unsigned long i = slot_index(ht, s);
    ht->ht_tags[i] = slot_tag(tag);
    if (ht->ht_keeps_hashes)
      key_hashes(ht->ht_tags, ht->ht_size)[i] = {static_cast<uint32_t>((*ht->ht_hash_1)(item)),
                                                 0, tag};
    filter_add(ht, tag);
  }
  // Tables under 16 slots have no reserve of empty slots, so a table with
  // none left must be rebuilt too, or the next probe would never end.
  if (ht->ht_empty_slots < ht->ht_size - ht->ht_capacity || ht->ht_empty_slots == 0) {
    hash_rehash(ht);
    return hash_find_slot(ht, item);
  }
  return s;
}

void *hash_insert(hash_table *ht, const void *item) {
  void **slot = hash_find_slot(ht, item);
  const void *old_item = *slot;
  hash_insert_at(ht, item, slot);
  return HASH_VACANT(old_item) ? nullptr : const_cast<void *>(old_item);
}

// Starts keeping the hashes of every stored item's key beside its slot.
static void keep_key_hashes(hash_table *ht) {
  uint16_t *tags = new_tags(ht->ht_size, true);
  memcpy(tags, ht->ht_tags, sizeof(uint16_t) * ht->ht_size);
  free(ht->ht_tags);
  ht->ht_tags = tags;
  ht->ht_keeps_hashes = 1;
  struct hash_key_hashes *hashes = key_hashes(tags, ht->ht_size);
  for (unsigned long i = 0; i < ht->ht_size; ++i)
    if (!HASH_VACANT(ht->ht_vec[i]))
      hashes[i] = {static_cast<uint32_t>((*ht->ht_hash_1)(ht->ht_vec[i])), 0,
                   item_tag(ht, ht->ht_vec[i])};
}

void *hash_delete_at(hash_table *ht, const void *slot) {
  void **s = static_cast<void **>(const_cast<void *>(slot));
  void *item = *s;
  if (HASH_VACANT(item)) return nullptr;
  if (ht->ht_tags != nullptr && !ht->ht_keeps_hashes) keep_key_hashes(ht);
  *s = hash_deleted_item;
  if (ht->ht_tags != nullptr) ht->ht_tags[slot_index(ht, s)] = HASH_TAG_DELETED;
  ht->ht_fill--;
  return item;
}

void *hash_delete(hash_table *ht, const void *item) {
  return hash_delete_at(ht, hash_find_slot(ht, item));
}

void hash_load(hash_table *ht, void *item_table, unsigned long cardinality, unsigned long size) {
  char *items = static_cast<char *>(item_table);
  while (cardinality-- > 0) {
    hash_insert(ht, items);
    items += size;
  }
}

void hash_map(hash_table *ht, hash_map_func_t map) {
  void **end = ht->ht_vec + ht->ht_size;
  for (void **slot = ht->ht_vec; slot < end; ++slot)
    if (!HASH_VACANT(*slot)) (*map)(*slot);
}

void hash_map_arg(hash_table *ht, hash_map_arg_func_t map, void *arg) {
  void **end = ht->ht_vec + ht->ht_size;
  for (void **slot = ht->ht_vec; slot < end; ++slot)
    if (!HASH_VACANT(*slot)) (*map)(*slot, arg);
}

void **hash_dump(hash_table *ht, void **vector, qsort_cmp_t compare) {
  if (vector == nullptr) vector = static_cast<void **>(xmalloc(sizeof(void *) * (ht->ht_fill + 1)));
  void **out = vector;
  void **end = ht->ht_vec + ht->ht_size;
  for (void **slot = ht->ht_vec; slot < end; ++slot)
    if (!HASH_VACANT(*slot)) *out++ = *slot;
  *out = nullptr;
  if (compare != nullptr) qsort(vector, ht->ht_fill, sizeof(void *), compare);
  return vector;
}

// Marks every slot's tag empty and clears the filter, for a table whose slots
// were all emptied.
static void clear_tags(hash_table *ht) {
  if (ht->ht_tags != nullptr) {
    memset(ht->ht_tags, 0, sizeof(uint16_t) * ht->ht_size);
    if (ht->ht_filter != nullptr) memset(ht->ht_filter, 0, ht->ht_size);
  }
}

void hash_free_items(hash_table *ht) {
  void **end = ht->ht_vec + ht->ht_size;
  for (void **slot = ht->ht_vec; slot < end; ++slot) {
    if (!HASH_VACANT(*slot)) free(*slot);
    *slot = nullptr;
  }
  clear_tags(ht);
  ht->ht_fill = 0;
  ht->ht_empty_slots = ht->ht_size;
}

void hash_delete_items(hash_table *ht) {
  void **end = ht->ht_vec + ht->ht_size;
  for (void **slot = ht->ht_vec; slot < end; ++slot) *slot = nullptr;
  clear_tags(ht);
  ht->ht_fill = 0;
  ht->ht_collisions = 0;
  ht->ht_lookups = 0;
  ht->ht_rehashes = 0;
  ht->ht_empty_slots = ht->ht_size;
}

void hash_free(hash_table *ht, int free_items) {
  if (free_items) {
    hash_free_items(ht);
  } else {
    ht->ht_fill = 0;
    ht->ht_empty_slots = ht->ht_size;
  }
  free(ht->ht_vec);
  ht->ht_vec = nullptr;
  free(ht->ht_tags);
  ht->ht_tags = nullptr;
  free(ht->ht_filter);
  ht->ht_filter = nullptr;
  ht->ht_keeps_hashes = 0;
  ht->ht_capacity = 0;
}

void hash_print_stats(hash_table *ht, FILE *out) {
  fprintf(out, _("Load=%ld/%ld=%.0f%%, "), static_cast<long>(ht->ht_fill),
          static_cast<long>(ht->ht_size),
          100.0 * static_cast<double>(ht->ht_fill) / static_cast<double>(ht->ht_size));
  fprintf(out, _("Rehash=%d, "), static_cast<int>(ht->ht_rehashes));
  fprintf(out, _("Collisions=%ld/%ld=%.0f%%"), static_cast<long>(ht->ht_collisions),
          static_cast<long>(ht->ht_lookups),
          ht->ht_lookups
              ? 100.0 * static_cast<double>(ht->ht_collisions) / static_cast<double>(ht->ht_lookups)
              : 0.0);
}

// ---- String hash ----
// Each byte is shifted left by the low bits of the byte after it (the
// terminating NUL follows the last one), summed in 32-bit arithmetic.

template <unsigned Mask>
static inline unsigned long string_hash(const unsigned char *p) {
  uint32_t h = 0;
  uint32_t c = *p;
  if (c == 0) return 0;
  for (uint32_t next; (next = *++p) != 0; c = next) h += c << (next & Mask);
  return h + c;
}

template <unsigned Mask>
static inline unsigned long string_n_hash(const unsigned char *p, size_t n) {
  if (n == 0 || *p == 0) return 0;
  uint32_t h = 0;
  uint32_t c = *p;
  const unsigned char *end = p + n;
  for (uint32_t next; ++p < end && (next = *p) != 0; c = next) h += c << (next & Mask);
  return h + c;
}

unsigned long string_hash_1(const char *key) {
  return string_hash<15>(reinterpret_cast<const unsigned char *>(key));
}

unsigned long string_hash_2(const char *key) {
  return string_hash<7>(reinterpret_cast<const unsigned char *>(key));
}

unsigned long string_n_hash_1(const char *key, size_t n) {
  return string_n_hash<15>(reinterpret_cast<const unsigned char *>(key), n);
}

unsigned long string_n_hash_2(const char *key, size_t n) {
  return string_n_hash<7>(reinterpret_cast<const unsigned char *>(key), n);
}

// FNV-1a: every byte changes every bit of the result, so numbered names that the
// string hash above piles together get tags that tell them apart.
unsigned long string_strong_hash(const char *key) {
  uint32_t h = STRONG_HASH_START;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(key); *p != 0; ++p)
    h = (h ^ *p) * 16777619u;
  return h;
}

size_t string_hashes(const char *key, unsigned long *hash_1, unsigned long *hash_2,
                     unsigned long *strong) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
  uint32_t c = *p;
  if (c == 0) {
    *hash_1 = *hash_2 = 0;
    *strong = STRONG_HASH_START;
    return 0;
  }
  uint32_t h1 = 0, h2 = 0, f = STRONG_HASH_START;
  for (uint32_t next; (next = *++p) != 0; c = next) {
    // c << (next & 15) is c << (next & 7), shifted by 8 more when bit 3 is set.
    uint32_t t = c << (next & 7);
    h2 += t;
    h1 += t << (next & 8);
    f = (f ^ c) * 16777619u;
  }
  *hash_1 = h1 + c;
  *hash_2 = h2 + c;
  *strong = (f ^ c) * 16777619u;
  return static_cast<size_t>(p - reinterpret_cast<const unsigned char *>(key));
}
