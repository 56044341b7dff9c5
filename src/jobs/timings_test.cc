// Tests of the build record's line format and of the timeline analysis behind the
// --timings page: rows, busy share and the critical path, on recipes with fixed times.
#include <gtest/gtest.h>

#include "jobs/buildrec.h"
#include "jobs/timings.h"

namespace {

TEST(BuildRecord, FieldsSurviveTheLineFormat) {
  const record_fields cases[] = {
      {"T", "plain"},
      {"C", "tab\there", "new\nline", "back\\slash", "\\t literal", ""},
      {"S", ""},
  };
  for (const record_fields &f : cases) {
    std::string line = record_line(f);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per record";
    EXPECT_EQ(record_fields_of(line.substr(0, line.size() - 1)), f);
  }
}

TEST(BuildRecord, AbsolutePathResolvesLexically) {
  const struct {
    const char *dir, *path, *want;
  } cases[] = {
      {"/a/b", "c.c", "/a/b/c.c"},
      {"/a/b", "./c.c", "/a/b/c.c"},
      {"/a/b", "../x//y.c", "/a/x/y.c"},
      {"/a/b", "/abs/./p/../q.c", "/abs/q.c"},
      {"/", "..", "/"},
  };
  for (const auto &c : cases) EXPECT_EQ(absolute_path(c.dir, c.path), c.want) << c.path;
}

// A recipe of make `pid` from start to end (in ms after the origin 1000000 us).
recipe_timing recipe(const char *target, double start_ms, double end_ms, long pid = 1,
                     std::vector<std::string> prereqs = {}, bool recursive = false) {
  recipe_timing r;
  r.pid = pid;
  r.target = target;
  r.start_us = 1000000 + static_cast<uint64_t>(start_ms * 1000);
  r.end_us = 1000000 + static_cast<uint64_t>(end_ms * 1000);
  r.prereqs = std::move(prereqs);
  r.recursive = recursive;
  return r;
}

std::vector<std::string> critical_targets(const std::vector<recipe_timing> &rs, const timeline &t) {
  std::vector<std::string> out;
  for (size_t i = 0; i < rs.size(); ++i)
    if (t.critical[i]) out.push_back(rs[i].target);
  return out;
}

TEST(Timeline, CriticalPathFollowsPrerequisitesNotTheLongestBar) {
  // gen -> a.o -> prog is the chain that decides the end; z is long but ends early, and
  // b.o ended after gen but is not what prog waited for last.
  std::vector<recipe_timing> rs = {
      recipe("gen", 0, 100),
      recipe("z", 0, 250),
      recipe("b.o", 100, 150, 1, {"gen"}),
      recipe("a.o", 100, 300, 1, {"gen"}),
      recipe("prog", 300, 350, 1, {"a.o", "b.o"}),
  };
  timeline t = lay_out_timeline(rs, 4, 1000000, 1000000 + 360000);
  EXPECT_EQ(critical_targets(rs, t), (std::vector<std::string>{"gen", "a.o", "prog"}));
  EXPECT_EQ(t.lanes, 3u);  // gen and z, then b.o and a.o beside z
  EXPECT_EQ(t.slots, 4u);  // -j4 counts, even if only 3 were used
  EXPECT_EQ(t.total_us, 360000u);
  EXPECT_NEAR(t.busy_share, (100 + 250 + 50 + 200 + 50) / (4 * 360.0), 1e-9);
  for (size_t i = 0; i < rs.size(); ++i)
    for (size_t j = i + 1; j < rs.size(); ++j) {
      if (t.lane[i] != t.lane[j]) continue;
      EXPECT_TRUE(rs[i].end_us <= rs[j].start_us || rs[j].end_us <= rs[i].start_us)
          << rs[i].target << " and " << rs[j].target << " overlap on one row";
    }
}

TEST(Timeline, CriticalPathCrossesIntoSubMakesAndSkipsTheirParents) {
  // The top make compiles lib (pid 1), then runs a sub-make (pid 2) whose recipes have no
  // prerequisite of their own: the chain goes back from the sub-make's last recipe to
  // what ended before it began.
  std::vector<recipe_timing> rs = {
      recipe("lib", 0, 100),
      recipe("sub", 100, 400, 1, {"lib"}, true),
      recipe("x.o", 110, 200, 2),
      recipe("y.o", 110, 150, 2),
      recipe("app", 200, 390, 2, {"x.o", "y.o"}),
  };
  timeline t = lay_out_timeline(rs, 0, 1000000, 1000000 + 400000);
  EXPECT_EQ(critical_targets(rs, t), (std::vector<std::string>{"lib", "x.o", "app"}));
  EXPECT_EQ(t.sub_lanes, 1u);
  EXPECT_EQ(t.slots, 2u);  // no -j limit: the most that ran at once
  // The sub-make's own bar is not counted as busy time: its recipes are.
  EXPECT_NEAR(t.busy_share, (100 + 90 + 40 + 190) / (2 * 400.0), 1e-9);
}

TEST(Timeline, EmptyBuild) {
  timeline t = lay_out_timeline({}, 1, 5, 5);
  EXPECT_EQ(t.lanes, 0u);
  EXPECT_EQ(t.total_us, 0u);
  EXPECT_EQ(t.busy_share, 0.0);
}

TEST(Timings, RecordsBecomeTraceEvents) {
  std::vector<record_fields> records = {
      {"B", "1000"},
      {"T", "42", "1", "2", "1500", "4000", "1", "0", "/w/d", "a\"b", "dep"},
      {"T", "7"},  // truncated: ignored
  };
  uint64_t origin = 0;
  std::vector<recipe_timing> rs = parse_timings(records, &origin);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(origin, 1000u);
  EXPECT_EQ(rs[0].prereqs, std::vector<std::string>{"dep"});
  std::string json = timings_json(rs, origin);
  EXPECT_NE(json.find("{\"name\":\"a\\\"b\",\"cat\":\"recipe\",\"ph\":\"X\",\"ts\":500,"
                      "\"dur\":2500,\"pid\":42,\"tid\":2,\"args\":{\"directory\":\"/w/d\","
                      "\"level\":1,\"failed\":true}}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"args\":{\"name\":\"make[1] /w/d\"}"), std::string::npos);
}

TEST(TimingsPage, MarksFailedAndCriticalAndListsTwentySlowest) {
  std::vector<recipe_timing> rs;
  for (int i = 0; i < 25; ++i) rs.push_back(recipe(("t" + std::to_string(i)).c_str(), 0, 10 + i));
  rs[3].failed = true;
  rs.push_back(recipe("<odd&name>", 40, 41));
  timeline t = lay_out_timeline(rs, 0, 1000000, 1000000 + 41000);
  std::string page = timings_html(rs, t, 1000000);
  EXPECT_NE(page.find("<g class=\"bar failed\"><title>t3 "), std::string::npos);
  EXPECT_NE(page.find("&lt;odd&amp;name&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<odd"), std::string::npos);
  // The table: a header and 20 rows, slowest first.
  size_t table = page.find("<table id=\"slowest\">");
  ASSERT_NE(table, std::string::npos);
  std::string rows = page.substr(table);
  size_t n = 0;
  for (size_t p = rows.find("<tr"); p != std::string::npos; p = rows.find("<tr", p + 1)) ++n;
  EXPECT_EQ(n, 21u);
  EXPECT_LT(rows.find("<td>t24</td>"), rows.find("<td>t23</td>"));
  EXPECT_EQ(rows.find("<td>t4</td>"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(TimingsPage, AxisTicksAtRoundSteps) {
  // Total run time in microseconds -> the tick labels: about ten ticks at steps of
  // 2, 5 or 10 times a power of ten, also at and just below a power of ten.
  struct axis_case {
    uint64_t total_us;
    const char *last_label;
    size_t ticks;
  } cases[] = {
      {10, "0.000 s", 6},
      {41000, "0.040 s", 9},
      {999999, "0.900 s", 10},
      {1000000, "1.000 s", 6},
      {1000001, "1.000 s", 6},
      {100000000, "100.000 s", 6},
      {7200000000, "7000.000 s", 8},
  };
  for (const axis_case &c : cases) {
    std::vector<recipe_timing> rs{recipe("a", 0, 1)};
    timeline t = lay_out_timeline(rs, 0, 1000000, 1000000 + c.total_us);
    t.total_us = c.total_us;
    std::string page = timings_html(rs, t, 1000000);
    size_t begin = page.find("<g class=\"axis\">");
    ASSERT_NE(begin, std::string::npos);
    std::string axis = page.substr(begin, page.find("</g>", begin) - begin);
    size_t ticks = 0, last = 0;
    for (size_t p = axis.find("<line"); p != std::string::npos; p = axis.find("<line", p + 1)) {
      ++ticks;
      last = p;
    }
    EXPECT_EQ(ticks, c.ticks) << c.total_us;
    EXPECT_NE(axis.find(std::string(">") + c.last_label + "</text>", last), std::string::npos)
        << c.total_us << "\n"
        << axis;
  }
}

}  // namespace
