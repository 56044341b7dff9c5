// Tests of the hash table's growth, tombstones, rebuilds and statistics, and
// of the string hash values.
#include "core/hash.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/misc.h"

namespace {

// Items keyed by an integer whose primary hash is the integer itself, so
// that tests choose the home slot; the probe step is 1.
struct num {
  unsigned long key;
};

unsigned long num_hash_1(const void *item) { return static_cast<const num *>(item)->key; }
unsigned long num_hash_2(const void *) { return 0; }  // OR-ed with 1: step 1
int num_cmp(const void *a, const void *b) {
  return static_cast<const num *>(a)->key != static_cast<const num *>(b)->key;
}

// A table over `num` items with `size` requested slots.
struct NumTable {
  hash_table ht;
  explicit NumTable(unsigned long size) { hash_init(&ht, size, num_hash_1, num_hash_2, num_cmp); }
  ~NumTable() { hash_free(&ht, 0); }
  unsigned long tombstones() const {
    unsigned long n = 0;
    for (unsigned long i = 0; i < ht.ht_size; ++i) n += ht.ht_vec[i] == hash_deleted_item;
    return n;
  }
};

TEST(HashTable, InitRoundsUpToPowerOfTwo) {
  struct Case {
    unsigned long request, size, capacity;
  } cases[] = {
      {0, 1, 1},         {13, 16, 15},       {16, 32, 30},       {523, 1024, 960},
      {1000, 1024, 960}, {1024, 2048, 1920}, {8000, 8192, 7680},
  };
  for (const Case &c : cases) {
    NumTable t(c.request);
    EXPECT_EQ(t.ht.ht_size, c.size) << c.request;
    EXPECT_EQ(t.ht.ht_capacity, c.capacity) << c.request;
    EXPECT_EQ(t.ht.ht_empty_slots, c.size);
    EXPECT_EQ(t.ht.ht_fill, 0u);
    EXPECT_EQ(t.ht.ht_lookups, 0u);
  }
}

TEST(HashTable, SixteenthInsertDoublesTable) {
  NumTable t(15);  // 16 slots, capacity 15
  num items[17];
  for (unsigned long i = 0; i < 17; ++i)
    items[i].key = i * 16 + 3;  // all share the home slot 3 of a 16-slot table
  for (int i = 0; i < 15; ++i) EXPECT_EQ(hash_insert(&t.ht, &items[i]), nullptr);
  EXPECT_EQ(t.ht.ht_size, 16u);
  EXPECT_EQ(t.ht.ht_rehashes, 0u);
  EXPECT_EQ(t.ht.ht_empty_slots, 1u);
  // Item i probes past i items before finding its empty slot.
  EXPECT_EQ(t.ht.ht_collisions, 14u * 15u / 2u);

  hash_insert(&t.ht, &items[15]);
  EXPECT_EQ(t.ht.ht_size, 32u);
  EXPECT_EQ(t.ht.ht_capacity, 30u);
  EXPECT_EQ(t.ht.ht_rehashes, 1u);
  EXPECT_EQ(t.ht.ht_fill, 16u);
  EXPECT_EQ(t.ht.ht_empty_slots, 16u);
  // 16 inserts, 16 re-placements while rebuilding, and the final look-up of the new item.
  EXPECT_EQ(t.ht.ht_lookups, 33u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(hash_find_item(&t.ht, &items[i]), &items[i]) << i;
  EXPECT_EQ(hash_find_item(&t.ht, &items[16]), nullptr);
}

TEST(HashTable, InsertAtReturnsSlotAfterRebuild) {
  NumTable t(15);
  num items[16];
  for (unsigned long i = 0; i < 16; ++i) {
    items[i].key = i;
    void **slot = hash_find_slot(&t.ht, &items[i]);
    void **now = static_cast<void **>(hash_insert_at(&t.ht, &items[i], slot));
    EXPECT_EQ(*now, &items[i]) << i;
    if (i < 15) {
      EXPECT_EQ(now, slot);
    }
  }
  EXPECT_EQ(t.ht.ht_size, 32u);
}

TEST(HashTable, TombstonesAreReusedAndCleared) {
  NumTable t(15);
  num a = {1}, b = {17}, a2 = {1};
  hash_insert(&t.ht, &a);
  EXPECT_EQ(hash_delete(&t.ht, &a2), &a);  // deleted by key
  EXPECT_EQ(t.ht.ht_fill, 0u);
  EXPECT_EQ(t.ht.ht_empty_slots, 15u);  // a tombstone is not empty
  EXPECT_EQ(t.ht.ht_vec[1], hash_deleted_item);
  EXPECT_EQ(hash_find_item(&t.ht, &a), nullptr);  // the tombstone is not an item
  EXPECT_EQ(hash_delete(&t.ht, &a), nullptr);

  // b's probe path starts at the tombstone, so the insertion reuses it.
  EXPECT_EQ(hash_find_slot(&t.ht, &b), &t.ht.ht_vec[1]);
  hash_insert(&t.ht, &b);
  EXPECT_EQ(t.ht.ht_vec[1], &b);
  EXPECT_EQ(t.ht.ht_fill, 1u);
  EXPECT_EQ(t.ht.ht_empty_slots, 15u);
  EXPECT_EQ(hash_delete_at(&t.ht, &t.ht.ht_vec[1]), &b);
  EXPECT_EQ(hash_delete_at(&t.ht, &t.ht.ht_vec[1]), nullptr);
}

TEST(HashTable, TombstonesForceRebuildAtSameSize) {
  NumTable t(15);
  num items[16];
  for (unsigned long i = 0; i < 15; ++i) {
    items[i].key = i;
    hash_insert(&t.ht, &items[i]);
    hash_delete(&t.ht, &items[i]);
  }
  EXPECT_EQ(t.ht.ht_empty_slots, 1u);
  EXPECT_EQ(t.tombstones(), 15u);
  EXPECT_EQ(t.ht.ht_rehashes, 0u);

  items[15].key = 15;  // home slot is the last empty one
  hash_insert(&t.ht, &items[15]);
  EXPECT_EQ(t.ht.ht_rehashes, 1u);
  EXPECT_EQ(t.ht.ht_size, 16u);
  EXPECT_EQ(t.tombstones(), 0u);
  EXPECT_EQ(t.ht.ht_fill, 1u);
  EXPECT_EQ(t.ht.ht_empty_slots, 15u);
  EXPECT_EQ(hash_find_item(&t.ht, &items[15]), &items[15]);
}

TEST(HashTable, EqualItemIsReplaced) {
  NumTable t(15);
  num first = {7}, second = {7};
  EXPECT_EQ(hash_insert(&t.ht, &first), nullptr);
  EXPECT_EQ(hash_insert(&t.ht, &second), &first);
  EXPECT_EQ(t.ht.ht_fill, 1u);
  EXPECT_EQ(t.ht.ht_empty_slots, 15u);
  EXPECT_EQ(hash_find_item(&t.ht, &first), &second);
}

// Tables under 16 slots keep no reserve of empty slots; filling one must
// still leave look-ups of absent keys able to end.
TEST(HashTable, TinyTableGrowsWhenFull) {
  NumTable t(0);
  num items[5] = {{1}, {2}, {3}, {4}, {5}};
  for (num &n : items) hash_insert(&t.ht, &n);
  num missing = {99};
  EXPECT_EQ(hash_find_item(&t.ht, &missing), nullptr);
  for (num &n : items) EXPECT_EQ(hash_find_item(&t.ht, &n), &n);
  EXPECT_GT(t.ht.ht_empty_slots, 0u);
}

// Items that are the strings themselves, as in the string cache.
unsigned long str_hash_1(const void *item) {
  return string_hash_1(static_cast<const char *>(item));
}
unsigned long str_hash_2(const void *item) {
  return string_hash_2(static_cast<const char *>(item));
}
int str_cmp(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}

void count_item(const void *, void *arg) { ++*static_cast<int *>(arg); }
int visits = 0;
void visit(const void *) { ++visits; }

TEST(HashTable, LoadMapDumpAndFree) {
  static char table[4][12] = {"subst", "addprefix", "wildcard", "and"};
  hash_table ht;
  hash_init(&ht, 16, str_hash_1, str_hash_2, str_cmp);

  void **empty = hash_dump(&ht, nullptr, nullptr);
  EXPECT_EQ(empty[0], nullptr);
  free(empty);

  hash_load(&ht, table, 4, sizeof table[0]);
  EXPECT_EQ(ht.ht_fill, 4u);
  const char *key = "wildcard";
  EXPECT_EQ(hash_find_item(&ht, key), table[2]);

  int n = 0;
  hash_map_arg(&ht, count_item, &n);
  EXPECT_EQ(n, 4);
  visits = 0;
  hash_map(&ht, visit);
  EXPECT_EQ(visits, 4);

  void **dump = hash_dump(&ht, nullptr, alpha_compare);
  const char *expected[] = {"addprefix", "and", "subst", "wildcard"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(static_cast<char *>(dump[i]), expected[i]);
  EXPECT_EQ(dump[4], nullptr);
  free(dump);

  void *vec[5];
  EXPECT_EQ(hash_dump(&ht, vec, nullptr), vec);
  EXPECT_EQ(vec[4], nullptr);

  hash_delete_items(&ht);
  EXPECT_EQ(ht.ht_fill, 0u);
  EXPECT_EQ(ht.ht_lookups, 0u);
  EXPECT_EQ(ht.ht_collisions, 0u);
  EXPECT_EQ(ht.ht_empty_slots, ht.ht_size);
  EXPECT_EQ(hash_find_item(&ht, key), nullptr);

  // Owned items are released by hash_free(ht, 1) (checked by the leak sanitizer).
  for (const char *s : expected) {
    hash_insert(&ht, xstrdup(s));
  }
  hash_free(&ht, 1);
  EXPECT_EQ(ht.ht_vec, nullptr);
  EXPECT_EQ(ht.ht_capacity, 0u);
  EXPECT_EQ(ht.ht_fill, 0u);
}

TEST(HashTable, StatisticsLine) {
  hash_table ht;
  hash_init(&ht, 15, num_hash_1, num_hash_2, num_cmp);
  struct Case {
    unsigned long fill, collisions, lookups;
    unsigned int rehashes;
    const char *expected;
  } cases[] = {
      {3, 1, 10, 0, "Load=3/16=19%, Rehash=0, Collisions=1/10=10%"},
      {0, 0, 0, 2, "Load=0/16=0%, Rehash=2, Collisions=0/0=0%"},
      {16, 2, 3, 1, "Load=16/16=100%, Rehash=1, Collisions=2/3=67%"},
  };
  for (const Case &c : cases) {
    ht.ht_fill = c.fill;
    ht.ht_collisions = c.collisions;
    ht.ht_lookups = c.lookups;
    ht.ht_rehashes = c.rehashes;
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    hash_print_stats(&ht, out);
    fclose(out);
    EXPECT_STREQ(buf, c.expected);
    free(buf);
  }
  ht.ht_fill = 0;
  hash_free(&ht, 0);
}

// String items hashed by the name hash, for comparing tagged and plain tables.
unsigned long name_hash_1(const void *item) {
  return string_hash_1(static_cast<const char *>(item));
}
unsigned long name_hash_2(const void *item) {
  return string_hash_2(static_cast<const char *>(item));
}
int name_cmp(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
unsigned long name_tag(const void *item) {
  return string_strong_hash(static_cast<const char *>(item));
}
unsigned long same_tag(const void *) { return 0; }  // every item collides in its tag

// Runs the same inserts, deletes and look-ups of numbered names on a plain table
// and on one tagged by tag_func: slots, counts and answers must be identical. Names
// renamed one after another (deleted, another inserted) at a fill near capacity make
// many rebuilds at the same size, which the tagged table does from its kept hashes.
void expect_tags_change_nothing(hash_func_t tag_func) {
  std::vector<std::string> names, renamed;
  for (int i = 0; i < 3000; ++i) names.push_back("t" + std::to_string(i));
  for (int i = 0; i < 2500; ++i) renamed.push_back("dir/t" + std::to_string(i));
  hash_table plain, tagged;
  hash_init(&plain, 16, name_hash_1, name_hash_2, name_cmp);
  hash_init(&tagged, 16, name_hash_1, name_hash_2, name_cmp);
  hash_use_tags(&tagged, tag_func, true);
  for (hash_table *ht : {&plain, &tagged}) {
    for (const std::string &n : names) hash_insert(ht, n.c_str());
    for (size_t i = 0; i < names.size(); i += 3)  // tombstones on the probe paths
      EXPECT_EQ(hash_delete(ht, names[i].c_str()), names[i].c_str());
    // Slots rather than hash_find_item, whose filter may skip counting a look-up.
    std::string copy = names[7], absent = "t99999";
    EXPECT_EQ(*hash_find_slot(ht, copy.c_str()), names[7].c_str());  // equal text, other pointer
    EXPECT_TRUE(HASH_VACANT(*hash_find_slot(ht, absent.c_str())));
    EXPECT_TRUE(HASH_VACANT(*hash_find_slot(ht, names[0].c_str())));
    for (size_t i = 0; i < names.size(); i += 3)  // reuses tombstones, then rebuilds
      hash_insert(ht, names[i].c_str());
    for (size_t i = 0; i < renamed.size(); ++i) {
      EXPECT_EQ(hash_delete(ht, names[i].c_str()), names[i].c_str());
      hash_insert(ht, renamed[i].c_str());
    }
    for (size_t i = 0; i < renamed.size(); i += 2) hash_insert(ht, names[i].c_str());
    for (size_t i = 0; i < renamed.size(); i += 5)  // still found after the rebuilds
      EXPECT_EQ(*hash_find_slot(ht, renamed[i].c_str()), renamed[i].c_str());
  }
  ASSERT_EQ(plain.ht_size, tagged.ht_size);
  for (unsigned long i = 0; i < plain.ht_size; ++i)
    ASSERT_EQ(plain.ht_vec[i], tagged.ht_vec[i]) << i;
  EXPECT_EQ(plain.ht_fill, tagged.ht_fill);
  EXPECT_EQ(plain.ht_empty_slots, tagged.ht_empty_slots);
  EXPECT_EQ(plain.ht_collisions, tagged.ht_collisions);
  EXPECT_EQ(plain.ht_lookups, tagged.ht_lookups);
  EXPECT_EQ(plain.ht_rehashes, tagged.ht_rehashes);
  hash_free(&plain, 0);
  hash_free(&tagged, 0);
}

TEST(HashTable, TagsKeepSlotsAndStatistics) {
  expect_tags_change_nothing(name_tag);
  expect_tags_change_nothing(same_tag);
}

// The filter of a tagged table never hides an item: every stored name is found,
// deleted and absent ones are not, through growth and after emptying.
TEST(HashTable, TagFilterAnswersFindItem) {
  std::vector<std::string> names, absent;
  for (int i = 0; i < 2000; ++i) {
    names.push_back("n" + std::to_string(i) + ".c");
    absent.push_back("n" + std::to_string(i) + ".o");
  }
  hash_table ht;
  hash_init(&ht, 16, name_hash_1, name_hash_2, name_cmp);
  hash_use_tags(&ht, name_tag, true);
  for (const std::string &n : names) hash_insert(&ht, n.c_str());
  for (size_t i = 0; i < names.size(); i += 2) hash_delete(&ht, names[i].c_str());
  unsigned long probed = ht.ht_lookups;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string copy = names[i];
    EXPECT_EQ(hash_find_item(&ht, copy.c_str()), i % 2 ? names[i].c_str() : nullptr) << copy;
    EXPECT_EQ(hash_find_item(&ht, absent[i].c_str()), nullptr) << absent[i];
  }
  // Most absent names are answered by the filter alone.
  EXPECT_LT(ht.ht_lookups - probed, names.size() + names.size() / 2);
  hash_delete_items(&ht);
  EXPECT_EQ(hash_find_item(&ht, names[1].c_str()), nullptr);
  hash_insert(&ht, names[1].c_str());
  EXPECT_EQ(hash_find_item(&ht, names[1].c_str()), names[1].c_str());
  hash_free(&ht, 0);
}

// Without the filter a tagged table counts every hash_find_item, absent keys and their
// collisions included, as a plain table does: the file table's statistics are listed.
TEST(HashTable, TagsWithoutFilterCountEveryFindItem) {
  std::vector<std::string> names, absent;
  for (int i = 0; i < 900; ++i) {
    names.push_back("n" + std::to_string(i) + ".c");
    absent.push_back("n" + std::to_string(i) + ".o");
  }
  hash_table plain, tagged;
  hash_init(&plain, 1000, name_hash_1, name_hash_2, name_cmp);
  hash_init(&tagged, 1000, name_hash_1, name_hash_2, name_cmp);
  hash_use_tags(&tagged, name_tag, false);
  EXPECT_EQ(tagged.ht_filter, nullptr);
  for (hash_table *ht : {&plain, &tagged}) {
    for (const std::string &n : names) hash_insert(ht, n.c_str());
    for (size_t i = 0; i < names.size(); i += 4) hash_delete(ht, names[i].c_str());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(hash_find_item(ht, absent[i].c_str()), nullptr);
      EXPECT_EQ(hash_find_item(ht, names[i].c_str()), i % 4 ? names[i].c_str() : nullptr);
    }
    hash_delete_items(ht);
    hash_insert(ht, names[1].c_str());
    EXPECT_EQ(hash_find_item(ht, names[1].c_str()), names[1].c_str());
  }
  EXPECT_EQ(plain.ht_lookups, tagged.ht_lookups);
  EXPECT_EQ(plain.ht_collisions, tagged.ht_collisions);
  EXPECT_GT(tagged.ht_lookups, 0u);
  hash_free(&plain, 0);
  hash_free(&tagged, 0);
}

// A look-up given the key's tag answers as one that computes it, also for the tag
// functions' values that are reserved for empty and deleted slots.
TEST(HashTable, FindItemGivenTheTag) {
  for (hash_func_t tag_func : {name_tag, same_tag}) {
    hash_table ht;
    hash_init(&ht, 16, name_hash_1, name_hash_2, name_cmp);
    hash_use_tags(&ht, tag_func, true);
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i) names.push_back("d/f" + std::to_string(i) + ".c");
    for (size_t i = 0; i < names.size(); i += 2) hash_insert(&ht, names[i].c_str());
    for (size_t i = 0; i < names.size(); ++i) {
      std::string copy = names[i];
      unsigned long lookups = ht.ht_lookups;
      void *plain = hash_find_item(&ht, copy.c_str());
      unsigned long plain_probes = ht.ht_lookups - lookups;
      EXPECT_EQ(plain, i % 2 ? nullptr : names[i].c_str()) << copy;
      EXPECT_EQ(hash_find_item_tagged(&ht, copy.c_str(), tag_func(copy.c_str())), plain) << copy;
      EXPECT_EQ(ht.ht_lookups - lookups, 2 * plain_probes) << copy;  // counted alike
    }
    hash_free(&ht, 0);
  }
}

TEST(HashTable, FindItemGivenThePrimaryHash) {
  // Two tables filled alike, with collisions and tombstones on the probe paths: one
  // looked up with hash_find_item, the other with the primary hash given.
  hash_table a, b;
  hash_init(&a, 64, name_hash_1, name_hash_2, name_cmp);
  hash_init(&b, 64, name_hash_1, name_hash_2, name_cmp);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("n" + std::to_string(i % 7) + "x" + std::to_string(i));
  for (size_t i = 0; i < names.size(); i += 2) {
    hash_insert(&a, names[i].c_str());
    hash_insert(&b, names[i].c_str());
  }
  for (size_t i = 0; i < names.size(); i += 6) {
    hash_delete(&a, names[i].c_str());
    hash_delete(&b, names[i].c_str());
  }
  for (const std::string &name : names) {
    std::string copy = name;
    void *found = hash_find_item(&a, copy.c_str());
    EXPECT_EQ(hash_find_item_hashed(&b, copy.c_str(), name_hash_1(copy.c_str())), found) << copy;
    EXPECT_EQ(a.ht_lookups, b.ht_lookups) << copy;
    EXPECT_EQ(a.ht_collisions, b.ht_collisions) << copy;
  }
  EXPECT_GT(a.ht_collisions, 0u);
  hash_free(&a, 0);
  hash_free(&b, 0);
}

TEST(StringHash, StrongHashInPieces) {
  for (const char *whole : {"", "a", "src/lib0/d3/f01234.d.c", "RCS/x.c,v", "\xff\x80z"}) {
    std::string s = whole;
    unsigned long expected = string_strong_hash(s.c_str());
    for (size_t cut = 0; cut <= s.size(); ++cut) {
      unsigned long h = string_strong_more(STRONG_HASH_START, s.data(), cut);
      EXPECT_EQ(string_strong_more(h, s.data() + cut, s.size() - cut), expected) << s << cut;
      // Two states fed the same piece: the whole, and the text from the cut alone.
      unsigned long a = h, b = STRONG_HASH_START;
      string_strong_more_2(&a, &b, s.data() + cut, s.size() - cut);
      EXPECT_EQ(a, expected) << s << cut;
      EXPECT_EQ(b, string_strong_hash(s.c_str() + cut)) << s << cut;
    }
  }
}

TEST(StringHash, Values) {
  struct Case {
    std::string key;
    unsigned long h1, h2;
  } cases[] = {
      {"", 0, 0},
      {"a", 97, 97},
      {"ab", 97 * 4 + 98, 97 * 4 + 98},
      {"ax", (97 << 8) + 120, 97 + 120},  // 'x' mod 16 = 8, mod 8 = 0
      {"abc", (97 << 2) + (98 << 3) + 99, (97 << 2) + (98 << 3) + 99},
      // 32-bit wrap-around: 599 * (255 << 15) + 255 exceeds 2^32.
      {std::string(600, '\xff'), 710181119ul, 19551615ul},
      {"src/lib0/d3/f01234.d", string_hash_1("src/lib0/d3/f01234.d"),
       string_hash_2("src/lib0/d3/f01234.d")},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(string_hash_1(c.key.c_str()), c.h1) << c.key.size();
    EXPECT_EQ(string_hash_2(c.key.c_str()), c.h2) << c.key.size();
    EXPECT_EQ(string_n_hash_1(c.key.data(), c.key.size()), c.h1);
    EXPECT_EQ(string_n_hash_2(c.key.data(), c.key.size()), c.h2);
    unsigned long h1 = 1, h2 = 1, strong = 1;
    EXPECT_EQ(string_hashes(c.key.c_str(), &h1, &h2, &strong), c.key.size());
    EXPECT_EQ(h1, c.h1) << c.key.size();
    EXPECT_EQ(h2, c.h2) << c.key.size();
    EXPECT_EQ(strong, string_strong_hash(c.key.c_str())) << c.key.size();
  }
}

TEST(StringHash, CountedFormMatchesTerminatedCopy) {
  EXPECT_EQ(string_n_hash_1("abcdef", 3), string_hash_1("abc"));
  EXPECT_EQ(string_n_hash_2("abcdef", 3), string_hash_2("abc"));
  EXPECT_EQ(string_n_hash_1("abcdef", 0), 0u);
  EXPECT_EQ(string_n_hash_1("ab\0cd", 5), string_hash_1("ab"));  // stops at an embedded NUL
  EXPECT_EQ(string_n_hash_2("ab\0cd", 5), string_hash_2("ab"));
}

}  // namespace
