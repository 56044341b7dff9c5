// --timings: the start and end of every recipe that ran, in this make and its sub-makes,
// written at the end of the build as a trace (.json) or as a timeline page (.html).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "jobs/buildrec.h"

struct child;

// One recipe that ran: read back from a "T" record of the build record.
struct recipe_timing {
  long pid = 0;                       // the make that ran it
  unsigned int level = 0;             // that make's MAKELEVEL
  unsigned int slot = 0;              // the job slot it had in that make, from 0
  uint64_t start_us = 0, end_us = 0;  // its first command's start, its last one's end
  bool failed = false;
  bool recursive = false;  // it ran a sub-make, whose own recipes are records of their own
  std::string directory, target;
  std::vector<std::string> prereqs;  // prerequisites that have a recipe, in the same make
};

// The job's first command is about to start: it takes a slot and its start time.
void timings_job_spawned(const struct child *c);
// The job is over: its record goes to the build record.
void timings_job_done(const struct child *c);

// The "T" records, in record order; *origin gets the build's start (the "B" record).
std::vector<recipe_timing> parse_timings(const std::vector<record_fields> &records,
                                         uint64_t *origin);
// The Trace Event file: one complete event per recipe, times from `origin`.
std::string timings_json(const std::vector<recipe_timing> &recipes, uint64_t origin);

// What the page shows besides the bars.
struct timeline {
  std::vector<unsigned int> lane;  // per recipe: its row (recursive ones have rows of their own)
  unsigned int lanes = 0, sub_lanes = 0;  // rows of leaf recipes / of recursive ones
  std::vector<bool> critical;             // per recipe: on the critical path
  unsigned int slots = 0;                 // the job slots the busy share counts
  double busy_share = 0;                  // leaf recipe time / (slots x total time)
  uint64_t total_us = 0;
};
// Lays the recipes out on rows and finds the critical path: from the recipe that ended
// last, back through the recipe each one waited for (its prerequisite's that ended last,
// or else the last one anywhere that had ended when it started). `slots` is the
// build's -j (0: no limit), `end_us` the end of the build.
timeline lay_out_timeline(const std::vector<recipe_timing> &recipes, unsigned int slots,
                          uint64_t origin, uint64_t end_us);
// The self-contained page: summary, SVG timeline, the 20 slowest targets.
std::string timings_html(const std::vector<recipe_timing> &recipes, const timeline &t,
                         uint64_t origin);

// Writes the file named by --timings (.html gives the page, anything else the trace).
void write_timings(const std::vector<record_fields> &records, const std::string &path,
                   uint64_t end_us);
