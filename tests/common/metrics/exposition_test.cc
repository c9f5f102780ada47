/*
 * Checks the text FormatFamilies makes of metric families and the rules for metric and label
 * names. The first test hands finished Family values straight to the formatter and compares whole
 * strings, so a change in order, spacing or number format fails it. The last test goes the longer
 * way, registering metrics in a MetricSet and giving what Text() returns to promtool, and so
 * covers registration and formatting together.
 */
#include "common/metrics/exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "common/metrics/metrics.h"
#include "tests/support/machine_root.h"

namespace metrics {
namespace {

// The formatter's output for small families, written out by hand.
TEST(Exposition, FamiliesAsText) {
  const double inf = std::numeric_limits<double>::infinity();
  // The family is filled by position: name, help, type, plain samples, histogram samples; each
  // case leaves one of the two lists empty. A histogram has one count more than it has bounds:
  // bounds 0.005, 1 and 2.5 go with counts 1, 1, 3 and 4, where the last 4 serves both the +Inf
  // bucket and _count.
  struct Case {
    const char* what;
    Family family;
    const char* text;
  } cases[] = {
      {"a counter without labels", {"a_total", "Things.", MetricType::kCounter, {{{}, 3}}, {}},
       "# HELP a_total Things.\n# TYPE a_total counter\na_total 3\n"},
      {"help with a backslash and a line feed; a quote stays",
       {"g", "a\\b\n\"c\"", MetricType::kGauge, {{{}, 1}}, {}},
       "# HELP g a\\\\b\\n\"c\"\n# TYPE g gauge\ng 1\n"},
      {"label values escaped, labels in order",
       {"g", "h", MetricType::kGauge, {{{{"a", "x\"y"}, {"b", "p\\q\nr"}}, 0}, {{{"a", ""}}, -2}}, {}},
       "# HELP g h\n# TYPE g gauge\ng{a=\"x\\\"y\",b=\"p\\\\q\\nr\"} 0\ng{a=\"\"} -2\n"},
      {"values: fractions, large integers, infinities, NaN",
       {"v", "h", MetricType::kGauge,
        {{{{"k", "1"}}, 0.25}, {{{"k", "2"}}, 4294967296.0}, {{{"k", "3"}}, inf},
         {{{"k", "4"}}, -inf}, {{{"k", "5"}}, std::nan("")}, {{{"k", "6"}}, 1e300}},
        {}},
       "# HELP v h\n# TYPE v gauge\nv{k=\"1\"} 0.25\nv{k=\"2\"} 4294967296\nv{k=\"3\"} +Inf\n"
       "v{k=\"4\"} -Inf\nv{k=\"5\"} NaN\nv{k=\"6\"} 1e+300\n"},
      {"a histogram: cumulative buckets, +Inf, _sum and _count, le last",
       {"d_seconds", "Time.", MetricType::kHistogram, {},
        {{{{"op", "x"}}, {0.005, 1, 2.5}, {1, 1, 3, 4}, 7.5}}},
       "# HELP d_seconds Time.\n# TYPE d_seconds histogram\n"
       "d_seconds_bucket{op=\"x\",le=\"0.005\"} 1\nd_seconds_bucket{op=\"x\",le=\"1\"} 1\n"
       "d_seconds_bucket{op=\"x\",le=\"2.5\"} 3\nd_seconds_bucket{op=\"x\",le=\"+Inf\"} 4\n"
       "d_seconds_sum{op=\"x\"} 7.5\nd_seconds_count{op=\"x\"} 4\n"},
      {"a histogram without labels or bounds",
       {"e", "h", MetricType::kHistogram, {}, {{{}, {}, {2}, 0.5}}},
       "# HELP e h\n# TYPE e histogram\ne_bucket{le=\"+Inf\"} 2\ne_sum 0.5\ne_count 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FormatFamilies(std::span(&c.family, 1)), c.text);
  }
}

TEST(Exposition, Names) {
  for (const char* name : {"a", "_a", "a:b", "trevel_x_total", "A9"}) {
    EXPECT_TRUE(ValidMetricName(name)) << name;
  }
  // A digit may not come first, though "A9" above passes, and a letter outside ASCII is refused.
  for (const char* name : {"", "9a", "a-b", "a b", "a.b", "é"}) {
    EXPECT_FALSE(ValidMetricName(name)) << name;
  }
  EXPECT_TRUE(ValidLabelName("le"));
  // The colon that a metric name may hold is refused in a label name.
  EXPECT_FALSE(ValidLabelName("a:b"));
  EXPECT_FALSE(ValidLabelName("__name"));
}

// Prometheus's own checker reads the text as the server would, where it is installed.
TEST(Exposition, PromtoolAcceptsTheText) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no promtool";
  MetricSet set;
  set.AddCounter("t_requests_total", "Requests, \"quoted\" \\ and\nsplit.", {{"type", "a\"b\\c\nd"}}).Add(5);
  set.AddGauge("t_up", "Up.").Set(1);
  set.AddHistogram("t_duration_seconds", "Duration.", {0.01, 0.1, 1}, {{"op", "x"}}).Observe(0.05);
  const std::string path = testsupport::TestMachineRoot() + "/check.prom";
  // The stream is a temporary, destroyed at the end of this statement; that flushes and closes the
  // file before promtool opens it.
  std::ofstream(path) << set.Text();
  // Standard error joins the pipe so that complaints land in `said` and appear in a failure
  // message.
  const std::string command = "promtool check metrics < " + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string said;
  char chunk[256];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) said.append(chunk, n);
  EXPECT_EQ(pclose(pipe), 0) << said;
  // Output fails the test even when the exit status is 0.
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace metrics
