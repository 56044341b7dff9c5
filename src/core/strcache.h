// String cache: interns strings in append-only buffers so that equal names
// are equal pointers, valid and unchanged for the whole run.
#ifndef ZUQ_CORE_STRCACHE_H
#define ZUQ_CORE_STRCACHE_H

#include <stddef.h>

// Creates the cache; called once at start-up before any other operation.
void strcache_init(void);
// Interned copy of the NUL-terminated str.
const char *strcache_add(const char *str);
// Interned copy of the first len bytes of str.
const char *strcache_add_len(const char *str, size_t len);
// 1 when str points into the used part of a cache buffer, else 0.
int strcache_iscached(const char *str);
// Raises the size of future buffers to size when larger; returns the size.
int strcache_setbufsize(int size);
// string_hash_1, string_hash_2 and string_strong_hash of str, taken from a record
// of recently interned strings when str is one of them, else computed.
unsigned long strcache_hash_1(const char *str);
unsigned long strcache_hash_2(const char *str);
unsigned long strcache_hash_tag(const char *str);
// The cache statistics lines of the data base listing.
void strcache_print_stats(const char *prefix);

#endif  // ZUQ_CORE_STRCACHE_H
