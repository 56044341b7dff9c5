// Recipe timings: what the job machinery reports, the records it becomes, the trace file
// and the layout of the timeline page.
#include "jobs/timings.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/misc.h"
#include "driver/switches.h"
#include "files/file.h"
#include "jobs/commands.h"
#include "jobs/job.h"
#include "jobs/jobserver.h"

namespace {

// A running job as far as the timings go.
struct job_timing {
  unsigned int slot;
  uint64_t start_us;
};

}  // namespace

// Keyed by the child's address, which may be used again for a later child, so timings_job_done has
// to erase the entry; one left behind would make the next spawn at that address return early.
static std::unordered_map<const struct child *, job_timing> running_jobs;
// Index is the slot number. It grows to the largest number of jobs that ran at once and does not
// shrink; finished jobs just clear their flag.
static std::vector<bool> slot_in_use;
// The -j of this make as the job machinery runs it, for the busy share.
static unsigned int observed_job_slots = 1;

void timings_job_spawned(const struct child *c) {
  // A repeated call for a job already known keeps its slot and its first start time.
  if (running_jobs.count(c) != 0) return;
  // Takes the lowest free slot: with 0 and 2 in use the next job gets 1, and with 0 to 2 all in
  // use the vector grows and it gets 3.
  unsigned int slot = 0;
  while (slot < slot_in_use.size() && slot_in_use[slot]) ++slot;
  if (slot == slot_in_use.size()) slot_in_use.push_back(false);
  slot_in_use[slot] = true;
  running_jobs[c] = {slot, build_record_now_us()};
  observed_job_slots = master_job_slots != 0 ? master_job_slots : job_slots;
}

void timings_job_done(const struct child *c) {
  auto it = running_jobs.find(c);
  // A job that was not reported as spawned has no start time, so it leaves no record.
  if (it == running_jobs.end()) return;
  // Copied because the erase below invalidates the iterator.
  const job_timing jt = it->second;
  running_jobs.erase(it);
  slot_in_use[jt.slot] = false;

  const struct file *f = c->file;
  // parse_timings reads these fields back by position, 1 for the pid up to 9 for the target, so a
  // change of order or number has to be made in both places. Only update status 2 is recorded as
  // failed.
  record_fields r = {"T",
                     std::to_string(static_cast<long>(getpid())),
                     std::to_string(makelevel),
                     std::to_string(jt.slot),
                     std::to_string(jt.start_us),
                     std::to_string(build_record_now_us()),
                     f->update_status == 2 ? "1" : "0",
                     f->cmds != nullptr && f->cmds->any_recurse ? "1" : "0",
                     build_record_directory(),
                     f->name};
  // Prerequisites follow as a tail of variable length. Those without commands are left out:
  // waited_for looks the names up among the targets of recipes that ran.
  for (const struct dep *d = f->deps; d != nullptr; d = d->next)
    if (d->file != nullptr && d->file->cmds != nullptr) r.push_back(d->file->name);
  build_record_append(r);
}

// Text without leading digits gives 0 rather than an error.
static uint64_t to_u64(const std::string &s) { return strtoull(s.c_str(), nullptr, 10); }

std::vector<recipe_timing> parse_timings(const std::vector<record_fields> &records,
                                         uint64_t *origin) {
  std::vector<recipe_timing> out;
  *origin = 0;
  bool have_origin = false;
  // The first "B" record with a time wins and later ones are ignored. Each record must have at
  // least one field, as r[0] is read before any size check.
  for (const record_fields &r : records) {
    if (r[0] == "B" && r.size() >= 2 && !have_origin) {
      *origin = to_u64(r[1]);
      have_origin = true;
    }
    // Ten is the number of fixed fields, so the indexes below and the start of the prerequisite
    // tail stay in range.
    if (r[0] != "T" || r.size() < 10) continue;
    recipe_timing t;
    t.pid = strtol(r[1].c_str(), nullptr, 10);
    t.level = static_cast<unsigned int>(to_u64(r[2]));
    t.slot = static_cast<unsigned int>(to_u64(r[3]));
    t.start_us = to_u64(r[4]);
    // An end before the start is raised to it: 500 to 400 becomes 500 to 500, a duration of 0. The
    // unsigned subtractions of start from end elsewhere rely on this not to wrap around.
    t.end_us = std::max(t.start_us, to_u64(r[5]));
    t.failed = r[6] == "1";
    t.recursive = r[7] == "1";
    t.directory = r[8];
    t.target = r[9];
    t.prereqs.assign(r.begin() + 10, r.end());
    out.push_back(t);
  }
  // Without a build start the earliest recipe start takes its place, so offsets still count from
  // 0.
  if (!have_origin && !out.empty()) {
    *origin = out[0].start_us;
    for (const recipe_timing &t : out) *origin = std::min(*origin, t.start_us);
  }
  return out;
}

// A time before the origin counts as 0 instead of wrapping around to a huge number.
static uint64_t since(uint64_t t, uint64_t origin) { return t > origin ? t - origin : 0; }

std::string timings_json(const std::vector<recipe_timing> &recipes, uint64_t origin) {
  std::string out = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
  bool first = true;
  // The separator goes in front of each event except the first, because JSON allows no comma after
  // the last one.
  auto add = [&](const std::string &event) {
    out += first ? "\n" : ",\n";
    out += event;
    first = false;
  };
  // Each make is a process of the trace, named by its level and directory.
  std::map<long, const recipe_timing *> makes;
  std::set<std::pair<long, unsigned int>> slots;
  for (const recipe_timing &t : recipes) {
    // emplace keeps the first recipe seen for a pid, and that one supplies the level and directory
    // of the name. The stored pointers need `recipes` to stay unchanged until the loop below is
    // done.
    makes.emplace(t.pid, &t);
    slots.emplace(t.pid, t.slot);
  }
  for (const auto &[pid, t] : makes)
    add("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(pid) +
        ",\"tid\":0,\"args\":{\"name\":" +
        json_string("make[" + std::to_string(t->level) + "] " + t->directory) + "}}");
  for (const auto &[pid, slot] : slots)
    add("{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + std::to_string(pid) + ",\"tid\":" +
        std::to_string(slot) + ",\"args\":{\"name\":\"job slot " + std::to_string(slot) + "\"}}");
  for (const recipe_timing &t : recipes)
    add("{\"name\":" + json_string(t.target) + ",\"cat\":\"" +
        (t.recursive ? "sub-make" : "recipe") +
        "\",\"ph\":\"X\",\"ts\":" + std::to_string(since(t.start_us, origin)) +
        ",\"dur\":" + std::to_string(t.end_us - t.start_us) + ",\"pid\":" + std::to_string(t.pid) +
        ",\"tid\":" + std::to_string(t.slot) + ",\"args\":{\"directory\":" +
        json_string(t.directory) + ",\"level\":" + std::to_string(t.level) +
        ",\"failed\":" + (t.failed ? "true" : "false") + "}}");
  out += "\n]}\n";
  return out;
}

// Puts each recipe of `which` on the first row that is free at its start; returns the rows.
static unsigned int assign_rows(const std::vector<recipe_timing> &recipes,
                                const std::vector<size_t> &which, std::vector<unsigned int> *lane) {
  // Sorted by start, with ties in record order so that equal input gives equal rows. The order
  // matters below: a row's last end says whether it is free only if later recipes do not start
  // earlier.
  std::vector<size_t> order = which;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (recipes[a].start_us != recipes[b].start_us)
      return recipes[a].start_us < recipes[b].start_us;
    return a < b;
  });
  std::vector<uint64_t> row_end;
  for (size_t i : order) {
    // A recipe may start on a row at the very moment the previous one ends. With gen 0-100, z
    // 0-250, b.o 100-150 and a.o 100-300, gen and z take rows 0 and 1, b.o reuses row 0 and a.o
    // opens row 2.
    unsigned int row = 0;
    while (row < row_end.size() && row_end[row] > recipes[i].start_us) ++row;
    if (row == row_end.size()) row_end.push_back(0);
    row_end[row] = recipes[i].end_us;
    (*lane)[i] = row;
  }
  // A row is opened only when every earlier one is still busy, so this is also the largest number
  // of these recipes that overlapped.
  return static_cast<unsigned int>(row_end.size());
}

// The leaf recipe that the recipe `cur` waited for, or npos.
static size_t waited_for(const std::vector<recipe_timing> &recipes,
                         const std::map<std::pair<long, std::string>, size_t> &by_target,
                         const std::vector<size_t> &leaves_by_end, size_t cur) {
  const recipe_timing &c = recipes[cur];
  size_t best = std::string::npos;
  for (const std::string &p : c.prereqs) {
    // The pid is part of the key because the same target name in another make is a different
    // target.
    auto it = by_target.find({c.pid, p});
    if (it == by_target.end()) continue;
    const recipe_timing &r = recipes[it->second];
    // A recursive recipe is passed over, since its sub-make's recipes stand for themselves, and
    // one that ended after `cur` started cannot have held it up. Ending exactly at the start still
    // counts: prog at 300 waited for a.o, which ended at 300.
    if (r.recursive || r.end_us > c.start_us || it->second == cur) continue;
    if (best == std::string::npos || r.end_us > recipes[best].end_us) best = it->second;
  }
  if (best != std::string::npos) return best;
  // No prerequisite of its own ran: it waited for whatever ended last before it started
  // (a recipe its sub-make's parent waited for, or one that freed a slot).
  auto it = std::upper_bound(leaves_by_end.begin(), leaves_by_end.end(), c.start_us,
                             [&](uint64_t t, size_t i) { return t < recipes[i].end_us; });
  // `it` is the first leaf that ended after the start, so the one before it ended last in time.
  // `cur` itself can turn up here only when its duration is 0.
  while (it != leaves_by_end.begin()) {
    --it;
    if (*it != cur) return *it;
  }
  return std::string::npos;
}

timeline lay_out_timeline(const std::vector<recipe_timing> &recipes, unsigned int slots,
                          uint64_t origin, uint64_t end_us) {
  timeline t;
  t.lane.assign(recipes.size(), 0);
  t.critical.assign(recipes.size(), false);
  std::vector<size_t> leaves, subs;
  for (size_t i = 0; i < recipes.size(); ++i) (recipes[i].recursive ? subs : leaves).push_back(i);
  // Both calls number their rows from 0 and write to the same vector, at indexes that do not
  // overlap because each recipe is in just one of the two lists.
  t.lanes = assign_rows(recipes, leaves, &t.lane);
  t.sub_lanes = assign_rows(recipes, subs, &t.lane);

  uint64_t last_end = origin;
  for (const recipe_timing &r : recipes) last_end = std::max(last_end, r.end_us);
  // `last_end` starts at the origin, so the subtraction cannot go below 0 even for an empty build.
  t.total_us = std::max(end_us, last_end) - origin;
  // With no -j limit (0) the number of leaf rows stands in for the slots; the next line avoids a
  // division by 0 when there are no leaves either.
  t.slots = std::max(slots, t.lanes);
  if (t.slots == 0) t.slots = 1;
  uint64_t busy = 0;
  // Recursive recipes are left out because their time would count twice. Leaves of 100, 90, 40 and
  // 190 ms on 2 slots over 400 ms give 420 / 800, a share of 0.525.
  for (size_t i : leaves) busy += recipes[i].end_us - recipes[i].start_us;
  if (t.total_us > 0)
    t.busy_share = static_cast<double>(busy) /
                   (static_cast<double>(t.slots) * static_cast<double>(t.total_us));

  std::map<std::pair<long, std::string>, size_t> by_target;
  // If a make has several records for one target, the last one wins.
  for (size_t i = 0; i < recipes.size(); ++i) by_target[{recipes[i].pid, recipes[i].target}] = i;
  std::vector<size_t> by_end = leaves;
  // waited_for does a binary search on this order, so it has to stay sorted by end time.
  std::sort(by_end.begin(), by_end.end(), [&](size_t a, size_t b) {
    if (recipes[a].end_us != recipes[b].end_us) return recipes[a].end_us < recipes[b].end_us;
    return a < b;
  });
  if (by_end.empty()) return t;
  size_t cur = by_end.back();
  // Each step leads to a recipe that ended no later than the current one started. Recipes of zero
  // length at the same instant could lead back to each other, and the check of the flag ends the
  // loop then.
  while (cur != std::string::npos && !t.critical[cur]) {
    t.critical[cur] = true;
    cur = waited_for(recipes, by_target, by_end, cur);
  }
  return t;
}

void write_timings(const std::vector<record_fields> &records, const std::string &path,
                   uint64_t end_us) {
  uint64_t origin = 0;
  std::vector<recipe_timing> recipes = parse_timings(records, &origin);
  // The comparison is case-sensitive, so ".HTML" gives the trace.
  bool html = path.size() >= 5 && path.compare(path.size() - 5, 5, ".html") == 0;
  std::string text =
      html ? timings_html(recipes, lay_out_timeline(recipes, observed_job_slots, origin, end_us),
                          origin)
           : timings_json(recipes, origin);
  if (!write_file_atomically(path, text)) perror_with_name("", path.c_str());
}
