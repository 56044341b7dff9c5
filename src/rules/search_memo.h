// The memory of failed implicit rule searches.  Most files a search is run for are
// leaves: sources and headers that exist and have no rule.  The first such search in a
// directory for one shape of name is recorded; a later name of that shape whose
// candidate prerequisites are all unknown is then answered by replaying the record:
// the same failure, the same names marked impossible, without building one candidate.
//
// A recorded name is written X + L[j .. |L|-k) + Y: fixed texts around a piece of the
// leaf's file part L.  The record keeps the bytes of L the search compared and the
// lengths of L for which every comparison of lengths comes out the same; a leaf that
// agrees on those takes the same path through the rules.  What differs between leaves
// is what the tables know of their names: a replay is refused for a leaf when any name
// the record checked is known (in the file table, in its directory, or impossible), which
// each record keeps up to date as names become known.
//
// The names a replay marks impossible are kept per record as the list of leaves
// replayed, and answered from there; the directory listing of -p writes them out first.
// Nothing is recorded or replayed while a trace of the search or the data base listing
// is asked for, or while vpath directives are in force (VPATH's directories are looked
// in like the others); nor in a directory of few names, where a record would not pay.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

struct file;

// A top-level search of `file` is about to start: true when a record applies and was
// replayed (the search fails, with all its effects).  Otherwise the search may be
// recorded, and memo_search_done must follow it.
bool memo_replay(struct file *file);
// For checking a replay against the search it stands for: true when memo_replay would
// replay a record for `file`, giving the names it would mark impossible, in order, the
// prerequisite count it would raise max_pattern_deps to, and whether it clears the stem.
bool memo_would_replay(struct file *file, std::vector<std::string> *names, unsigned int *deps,
                       bool *stem_cleared);
// Searches answered by a replay so far.
unsigned long memo_replays(void);
// The search that memo_replay declined has ended, `found` telling whether it succeeded.
void memo_search_done(bool found);

// Hooks of the search being recorded; each does nothing when none is.
extern bool memo_recording;  // a search is being recorded
// The current name's length was compared: `outcome` is whether it was below `limit`.
void memo_length_below(size_t limit, bool outcome);
// Bytes [pos, pos + n) of the current name `name` were compared with `text`, in order
// (from_end: pos counts from the start, but the bytes are near the name's end, so that
// they are kept by their distance from it).
void memo_compared(const char *name, size_t pos, const char *text, size_t n, bool from_end);
// A prerequisite name was built for the current name: its first `dirlen` bytes, the
// text of `pattern` before `percent`, its `stem_len` bytes from `stem_pos`, the text after
// `percent`.  The next memo_checked refers to it.
void memo_built(size_t dirlen, const char *pattern, const char *percent, size_t stem_pos,
                size_t stem_len);
// The search used something a record cannot repeat for another name.
void memo_give_up(void);
// The name last built is checked (name is its text).
void memo_checked(const char *name);
// The name checked was rejected as impossible.
void memo_rejected_impossible(const char *name);
// A nested search for the name checked starts / ended (found: it succeeded).
void memo_nested_start(void);
void memo_nested_end(bool found);
// The name of the nested search just ended was marked impossible.
void memo_marked_impossible(const char *name);
// The high-water mark of prerequisites per rule reached `n`.
void memo_pattern_deps(unsigned int n);
// The search set the file's stem for the time of a rule.
void memo_stem_touched(void);
