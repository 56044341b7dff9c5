// The timeline page of --timings: one self-contained HTML file (inline style and SVG, no
// script and nothing fetched) with the job slots' bars, the critical path and the slowest
// targets.
#include <stdio.h>

#include <algorithm>

#include "jobs/timings.h"

// The class names here must match those that bar(), svg(), summary() and slowest() write. The
// order of the .bar rules matters, as they have equal weight and the later one wins: a failed
// sub-make bar is filled red, not grey, and a critical bar keeps its fill but gets the orange
// outline.
static const char page_head[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Build timings</title>\n"
    "<style>\n"
    "body{font:14px sans-serif;margin:16px;color:#222;background:#fff}\n"
    "h1{font-size:20px}h2{font-size:16px;margin-top:24px}\n"
    ".bar rect{fill:#6a9fd8;stroke:#2f5f93;stroke-width:.5}\n"
    ".bar.sub rect{fill:#e6e6e6;stroke:#999}\n"
    ".bar.failed rect{fill:#d83c3c;stroke:#800}\n"
    ".bar.critical rect{stroke:#f09000;stroke-width:3}\n"
    ".bar text{font:11px sans-serif;fill:#fff}\n"
    ".bar.sub text{fill:#333}\n"
    ".axis line{stroke:#ddd}.axis text,.row{font:11px sans-serif;fill:#555}\n"
    ".legend span{display:inline-block;width:14px;height:10px;margin:0 4px 0 12px;"
    "border:1px solid #2f5f93;background:#6a9fd8}\n"
    ".legend .failed{background:#d83c3c;border-color:#800}\n"
    ".legend .critical{border:3px solid #f09000}\n"
    ".legend .sub{background:#e6e6e6;border-color:#999}\n"
    "table{border-collapse:collapse}th,td{padding:2px 10px;border-bottom:1px solid #ddd;"
    "text-align:left}td.n{text-align:right}tr.failed td{color:#b00}\n"
    "</style></head><body>\n"
    "<h1>Build timings</h1>\n";

// `s` with the characters that mean something in HTML replaced.
static std::string html_text(const std::string &s) {
  // Works byte by byte, which leaves UTF-8 text intact because the bytes of its multibyte
  // characters are all above the ASCII range. Each source character is replaced once, so call this
  // once per text: a second pass would turn "&lt;" into "&amp;lt;".
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

static std::string seconds(uint64_t us) {
  // Microseconds become seconds with three decimals: 41000 gives "0.041 s", and anything well
  // under half a millisecond shows as "0.000 s". The largest 64-bit value still fits the buffer.
  char buf[32];
  snprintf(buf, sizeof buf, "%.3f s", static_cast<double>(us) / 1e6);
  return buf;
}

static std::string num(double v) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Geometry of the drawing, in pixels.
constexpr double label_width = 80, plot_width = 1100, row_height = 20, row_gap = 4,
                 axis_height = 22, section_gap = 26;

// A round step for about ten ticks over `total` microseconds. The power of ten is
// found by multiplying (exact up to 10^22), not with the math library, which would
// be one more shared library to load at every start of the program.
static uint64_t tick_step(uint64_t total) {
  // The lower bound of 1 makes the step at least 2 even for an empty build; a step of 0 would keep
  // the loop in axis() from ending.
  double raw = std::max(1.0, static_cast<double>(total) / 10.0);
  double base = 1;
  while (base * 10 <= raw) base *= 10;
  // `base` is now the largest power of ten not above `raw`, and the result is larger than `raw`,
  // which limits the axis to ten ticks. For 41000, raw is 4100 and base 1000, so the ratio 4.1
  // gives steps of 5000 and nine ticks, 0 to 40000. For 1000000 the ratio is 1, the step 200000,
  // and there are six ticks.
  double step = raw / base < 2 ? 2 * base : raw / base < 5 ? 5 * base : 10 * base;
  return static_cast<uint64_t>(step);
}

static std::string axis(uint64_t total, double height) {
  std::string out = "<g class=\"axis\">\n";
  uint64_t step = tick_step(total);
  // Both ends are included, so a tick at 0 is drawn even when the total is 0.
  for (uint64_t t = 0; t <= total; t += step) {
    // Maps 0 to `total` onto x from 80 to 1180: 200000 of 1000000 lands at 300. The maximum with 1
    // avoids dividing by 0.
    double x = label_width + plot_width * static_cast<double>(t) /
                                 static_cast<double>(std::max<uint64_t>(total, 1));
    out += "<line x1=\"" + num(x) + "\" y1=\"" + num(axis_height - 4) + "\" x2=\"" + num(x) +
           "\" y2=\"" + num(height) + "\"/><text x=\"" + num(x + 2) + "\" y=\"12\">" + seconds(t) +
           "</text>\n";
  }
  return out + "</g>\n";
}

static std::string bar(const recipe_timing &r, const timeline &t, size_t i, uint64_t origin,
                       double y) {
  // Pixels per microsecond, the same mapping as in axis(), so that bars line up with the ticks.
  const double scale = plot_width / static_cast<double>(std::max<uint64_t>(t.total_us, 1));
  // A start before the origin is drawn at the left edge; taking the minimum first keeps the
  // unsigned subtraction from wrapping around.
  const double x =
      label_width + scale * static_cast<double>(r.start_us - std::min(r.start_us, origin));
  // Very short recipes still get a visible pixel: 100 ms in a build of six minutes would be only
  // 0.3 wide. The width also decides below whether the name is drawn, at 6.5 pixels per byte plus
  // 8, so "a.o" needs 27.5.
  const double w = std::max(1.0, scale * static_cast<double>(r.end_us - r.start_us));
  // The classes add up, so a bar can be recursive, failed and critical at once. Which colours win
  // is settled by the style sheet, not by the order here.
  std::string cls = "bar";
  if (r.recursive) cls += " sub";
  if (r.failed) cls += " failed";
  if (t.critical[i]) cls += " critical";
  // Put together as plain text and escaped once as a whole where it is written out.
  std::string hover = r.target + " \u2014 " + seconds(r.end_us - r.start_us) + " \u2014 " +
                      r.directory + (r.failed ? " \u2014 failed" : "") +
                      (t.critical[i] ? " \u2014 critical path" : "");
  std::string out = "<g class=\"" + cls + "\"><title>" + html_text(hover) + "</title><rect x=\"" +
                    num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(w) + "\" height=\"" +
                    num(row_height) + "\"/>";
  // The name goes inside when it fits; the hover text always has it.
  if (w >= 6.5 * static_cast<double>(r.target.size()) + 8)
    out += "<text x=\"" + num(x + 4) + "\" y=\"" + num(y + 14) + "\">" + html_text(r.target) +
           "</text>";
  return out + "</g>\n";
}

static std::string svg(const std::vector<recipe_timing> &recipes, const timeline &t,
                       uint64_t origin) {
  // The drawing has two bands, leaf rows under the axis and recursive ones below a gap. With 3
  // leaf rows and 1 recursive row the second band starts at 22 + 3 * 24 + 26 = 120, and the height
  // is 120 + 24 + 4 = 148.
  const double slots_top = axis_height;
  const double subs_top = slots_top + t.lanes * (row_height + row_gap) + section_gap;
  const double height = subs_top + t.sub_lanes * (row_height + row_gap) + 4;
  // The extra 60 pixels on the right leave space for the label of a tick at the very end of the
  // plot.
  std::string out = "<svg id=\"timeline\" width=\"" + num(label_width + plot_width + 60) +
                    "\" height=\"" + num(height) + "\">\n";
  // SVG paints in document order, so the axis comes first and its grid lines stay behind the bars.
  out += axis(t.total_us, height);
  // These labels count the rows that lay_out_timeline assigned, from 1. They are not the `slot` of
  // the records, which this page does not use.
  for (unsigned int l = 0; l < t.lanes; ++l)
    out += "<text class=\"row\" x=\"4\" y=\"" + num(slots_top + l * (row_height + row_gap) + 14) +
           "\">slot " + std::to_string(l + 1) + "</text>\n";
  if (t.sub_lanes > 0)
    out += "<text class=\"row\" x=\"4\" y=\"" + num(subs_top - 8) +
           "\">recipes that ran a sub-make</text>\n";
  // `lane` counts from 0 within each band, so the band's top has to be chosen before the row is
  // added.
  for (size_t i = 0; i < recipes.size(); ++i) {
    double top = recipes[i].recursive ? subs_top : slots_top;
    out += bar(recipes[i], t, i, origin, top + t.lane[i] * (row_height + row_gap));
  }
  return out + "</svg>\n";
}

static std::string summary(const std::vector<recipe_timing> &recipes, const timeline &t) {
  size_t failed = 0, leaves = 0;
  // Each flag adds 0 or 1; recursive recipes are later obtained as the total minus the leaves.
  for (const recipe_timing &r : recipes) {
    failed += r.failed;
    leaves += !r.recursive;
  }
  char share[32];
  // The share is a fraction, so 0.525 is shown as "52.5%".
  snprintf(share, sizeof share, "%.1f%%", 100.0 * t.busy_share);
  return "<p id=\"summary\">Total time <b id=\"total\">" + seconds(t.total_us) + "</b>; " +
         std::to_string(recipes.size()) + " recipes (" + std::to_string(recipes.size() - leaves) +
         " of them ran a sub-make); <b id=\"failed\">" + std::to_string(failed) + "</b> failed; " +
         std::to_string(t.slots) + " job slots, busy <b id=\"busy\">" + share + "</b></p>\n" +
         "<p class=\"legend\">Legend:<span></span>recipe<span class=\"failed\"></span>failed"
         "<span class=\"critical\"></span>critical path<span class=\"sub\"></span>"
         "ran a sub-make. Hover over a bar for its target, time and directory.</p>\n";
}

static std::string critical_path(const std::vector<recipe_timing> &recipes, const timeline &t) {
  std::vector<size_t> chain;
  // The layout only flags recipes, without an order. Each one on the path ended no later than the
  // next one started, so sorting by start time gives back the order of the chain.
  for (size_t i = 0; i < recipes.size(); ++i)
    if (t.critical[i]) chain.push_back(i);
  std::sort(chain.begin(), chain.end(),
            [&](size_t a, size_t b) { return recipes[a].start_us < recipes[b].start_us; });
  std::string out = "<h2>Critical path</h2>\n<ol id=\"critical\">\n";
  for (size_t i : chain)
    out += "<li>" + html_text(recipes[i].target) + " (" +
           seconds(recipes[i].end_us - recipes[i].start_us) + ")</li>\n";
  return out + "</ol>\n";
}

static std::string slowest(const std::vector<recipe_timing> &recipes, const timeline &t,
                           uint64_t origin) {
  // Sorts indexes rather than the recipes, because `t.critical` is looked up by the position in
  // `recipes`.
  std::vector<size_t> order(recipes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Longest first; the stable sort keeps recipes of equal duration in record order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return recipes[a].end_us - recipes[a].start_us > recipes[b].end_us - recipes[b].start_us;
  });
  // A shorter list is kept whole, while the heading below says 20 in either case.
  if (order.size() > 20) order.resize(20);
  std::string out =
      "<h2>The 20 slowest targets</h2>\n<table id=\"slowest\">\n"
      "<tr><th>#</th><th>target</th><th>time</th><th>started at</th><th>directory</th>"
      "<th>notes</th></tr>\n";
  unsigned int rank = 0;
  for (size_t i : order) {
    const recipe_timing &r = recipes[i];
    // Made of fixed words only, so it needs no escaping, unlike the target and the directory.
    std::string notes;
    if (r.failed) notes += "failed ";
    if (t.critical[i]) notes += "critical path ";
    if (r.recursive) notes += "sub-make";
    out += std::string("<tr") + (r.failed ? " class=\"failed\"" : "") + "><td class=\"n\">" +
           std::to_string(++rank) + "</td><td>" + html_text(r.target) + "</td><td class=\"n\">" +
           seconds(r.end_us - r.start_us) + "</td><td class=\"n\">" +
           seconds(r.start_us - std::min(r.start_us, origin)) + "</td><td>" +
           html_text(r.directory) + "</td><td>" + notes + "</td></tr>\n";
  }
  return out + "</table>\n";
}

std::string timings_html(const std::vector<recipe_timing> &recipes, const timeline &t,
                         uint64_t origin) {
  // `t` must have been laid out from this same `recipes` vector, in the same order: its `lane` and
  // `critical` are indexed in parallel without a size check.
  return page_head + summary(recipes, t) + svg(recipes, t, origin) + critical_path(recipes, t) +
         slowest(recipes, t, origin) + "</body></html>\n";
}
