// Open-addressing hash table of item pointers with double hashing, and the
// string hash used by every table keyed by a name.
#ifndef ZUQ_CORE_HASH_H
#define ZUQ_CORE_HASH_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef unsigned long (*hash_func_t)(const void *key);
typedef int (*hash_cmp_func_t)(const void *x, const void *y);
typedef void (*hash_map_func_t)(const void *item);
typedef void (*hash_map_arg_func_t)(const void *item, void *arg);
typedef int (*qsort_cmp_t)(const void *, const void *);

struct hash_table {
  void **ht_vec;                 // slots: null, hash_deleted_item, or an item
  unsigned long ht_size;         // number of slots, a power of two
  unsigned long ht_capacity;     // ht_size - ht_size/16: fill that makes a rebuild double
  unsigned long ht_fill;         // slots holding an item
  unsigned long ht_empty_slots;  // null slots (tombstones are not empty)
  unsigned long ht_collisions;   // statistics: probes that met a different item
  unsigned long ht_lookups;      // statistics: calls of hash_find_slot
  unsigned int ht_rehashes;      // statistics: rebuilds
  // With the tags, from the first deletion on: nonzero, and the block of the tags also
  // holds, per slot, the hashes of its item's key (struct hash_key_hashes), so that a
  // rebuild places the items without reading them (a table that deletes often, as
  // renames do, is rebuilt at the same size many times).
  unsigned int ht_keeps_hashes;
  hash_func_t ht_hash_1;         // primary hash of an item's key
  hash_func_t ht_hash_2;         // secondary hash, for the probe step
  hash_cmp_func_t ht_compare;    // 0 when two items' keys are equal
  // Optional (see hash_use_tags): one tag per slot, HASH_TAG_EMPTY, HASH_TAG_DELETED
  // or 16 bits of a strong hash of the item's key, so probes reject a different item
  // without touching it. The slot order stays that of ht_hash_1 and ht_hash_2.
  uint16_t *ht_tags;
  hash_func_t ht_hash_tag;  // strong hash of an item's key, for its tag
  // With the tags, when asked for: a filter of 8 bits per slot, two of them set from the
  // whole strong hash of every item stored since the last rebuild. A key whose bits are not
  // both set is not in the table, so hash_find_item answers without probing. Null otherwise.
  uint8_t *ht_filter;
};

// The hashes of a stored item's key: the low 32 bits of its primary and secondary
// hash (all the slot order uses), the latter 0 until a probe needed it, and its
// strong hash as item_tag gives it.
struct hash_key_hashes {
  uint32_t hash_1, hash_2, tag;
};

// Tombstone marking deleted slots.
extern void *hash_deleted_item;
#define HASH_VACANT(item) \
  ((item) == nullptr || static_cast<const void *>(item) == hash_deleted_item)

// Sets up an empty table of round_up_2(size) slots.
void hash_init(hash_table *ht, unsigned long size, hash_func_t hash_1, hash_func_t hash_2,
               hash_cmp_func_t hash_cmp);
// Gives the still empty table ht a tag per slot, computed by tag_func from an
// item's key: a probe then compares only items whose tags match. Worth it for
// large tables whose hash clusters similar keys; the results are unchanged.
// With filter, hash_find_item may also answer an absent key without probing,
// which leaves that look-up out of the statistics: not for a table whose
// statistics are shown.
void hash_use_tags(hash_table *ht, hash_func_t tag_func, bool filter);
// Gives the tagged table ht, holding items already, the filter hash_use_tags leaves out
// without its last argument; nothing when it has one or has no tags.
void hash_add_filter(hash_table *ht);
// Takes the filter away again: every later hash_find_item probes and is counted.
void hash_drop_filter(hash_table *ht);
// Slot holding an item equal to key, or where one would be inserted.
void **hash_find_slot(hash_table *ht, const void *key);
// Item equal to key, or null. A tagged table may answer a key it does not
// hold without probing (that look-up is then not counted).
void *hash_find_item(hash_table *ht, const void *key);
// hash_find_item for a key whose primary hash (ht_hash_1 of it) is `hash_1`: the same
// probe and counts, without hashing the key again.
void *hash_find_item_hashed(hash_table *ht, const void *key, unsigned long hash_1);
// Stores item, replacing an equal one; returns the replaced item or null.
void *hash_insert(hash_table *ht, const void *item);
// Stores item at a slot from hash_find_slot; returns the slot now holding it.
void *hash_insert_at(hash_table *ht, const void *item, const void *slot);
// Removes the item equal to key; returns it or null.
void *hash_delete(hash_table *ht, const void *item);
// Removes the item at slot; returns it or null.
void *hash_delete_at(hash_table *ht, const void *slot);
// Inserts cardinality items laid out size bytes apart from item_table.
void hash_load(hash_table *ht, void *item_table, unsigned long cardinality, unsigned long size);
// Calls map(item) for every item in slot order.
void hash_map(hash_table *ht, hash_map_func_t map);
void hash_map_arg(hash_table *ht, hash_map_arg_func_t map, void *arg);
// Null-terminated array of the items (into vector, or newly allocated),
// sorted with compare when given. compare receives pointers to entries;
// alpha_compare suits tables whose items are the strings themselves.
void **hash_dump(hash_table *ht, void **vector, qsort_cmp_t compare);
// Frees every item and empties the table.
void hash_free_items(hash_table *ht);
// Empties the table without freeing items; resets the statistics.
void hash_delete_items(hash_table *ht);
// Releases the slot array (and the items when free_items is nonzero).
void hash_free(hash_table *ht, int free_items);
// Writes "Load=..., Rehash=..., Collisions=..." (no newline) to out.
void hash_print_stats(hash_table *ht, FILE *out);

// The string hash: each byte shifted by the low 4 (hash 1) or 3 (hash 2)
// bits of the byte after it, summed in 32-bit arithmetic.
unsigned long string_hash_1(const char *key);
unsigned long string_hash_2(const char *key);
// Counted forms: the value of the NUL-terminated copy of key[0..n).
unsigned long string_n_hash_1(const char *key, size_t n);
unsigned long string_n_hash_2(const char *key, size_t n);
// A well-mixed hash of a NUL-terminated string, for tags (never for slot order).
unsigned long string_strong_hash(const char *key);
// string_hash_1, string_hash_2 and string_strong_hash of key in one pass over it;
// returns its length.
size_t string_hashes(const char *key, unsigned long *hash_1, unsigned long *hash_2,
                     unsigned long *strong);
// string_strong_hash in pieces: the value of a string is string_strong_more applied to
// STRONG_HASH_START and its pieces in order.
static const unsigned long STRONG_HASH_START = 2166136261u;
inline unsigned long string_strong_more(unsigned long state, const char *piece, size_t n) {
  uint32_t h = static_cast<uint32_t>(state);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(piece);
  for (const unsigned char *end = p + n; p != end; ++p) h = (h ^ *p) * 16777619u;
  return h;
}
// string_strong_more of one piece on two states at once.
inline void string_strong_more_2(unsigned long *a, unsigned long *b, const char *piece, size_t n) {
  uint32_t ha = static_cast<uint32_t>(*a), hb = static_cast<uint32_t>(*b);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(piece);
  for (const unsigned char *end = p + n; p != end; ++p) {
    ha = (ha ^ *p) * 16777619u;
    hb = (hb ^ *p) * 16777619u;
  }
  *a = ha;
  *b = hb;
}
// hash_find_item for a tagged table, given the tag function's value for the key.
void *hash_find_item_tagged(hash_table *ht, const void *key, unsigned long tag);

#endif  // ZUQ_CORE_HASH_H
