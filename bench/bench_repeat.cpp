// Next occurrence of a mix of 20 repeat rules, next to the rrule package
// computing the same next days in node. The baseline runs in this run: the
// cases go to bench/repeat_rrule.mjs through a file, and its answers and
// timings come back on its standard output. Both sides are timed on the
// cases where they agree (rrule follows RFC 5545 where the engine clamps
// month ends and keeps yearly ordinals in the anchor's month).
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "repeat/next.h"
#include "repeat/rule/parse.h"

namespace {

struct Case {
  const char* rule;
  const char* anchor;
  int64_t preferred_day;
};

// Every kind of rule the engine reads, some on month ends and leap days.
const Case kCases[] = {
    {"FREQ=DAILY", "2026-01-30", 30},
    {"FREQ=DAILY;INTERVAL=3", "2026-02-27", 27},
    {"FREQ=WEEKLY", "2026-01-07", 7},
    {"FREQ=WEEKLY;INTERVAL=2", "2026-03-25", 25},
    {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "2026-01-05", 5},
    {"FREQ=WEEKLY;BYDAY=MO,WE,FR", "2026-01-09", 9},
    {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR", "2026-01-09", 9},
    {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "2026-01-10", 10},
    {"FREQ=MONTHLY", "2026-01-15", 15},
    {"FREQ=MONTHLY", "2026-01-31", 31},
    {"FREQ=MONTHLY;BYMONTHDAY=15", "2026-01-10", 10},
    {"FREQ=MONTHLY;BYMONTHDAY=-1", "2026-01-31", 31},
    {"FREQ=MONTHLY;BYMONTHDAY=31", "2026-03-31", 31},
    {"FREQ=MONTHLY;BYDAY=-1FR", "2026-01-30", 30},
    {"FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU", "2026-01-13", 13},
    {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "2026-01-30", 30},
    {"FREQ=MONTHLY;BYDAY=5MO", "2026-01-05", 5},
    {"FREQ=YEARLY", "2024-02-29", 29},
    {"FREQ=YEARLY;BYMONTH=3", "2026-01-15", 15},
    {"FREQ=YEARLY;BYDAY=1MO", "2026-06-15", 15},
};
constexpr size_t kCount = sizeof kCases / sizeof kCases[0];

struct Baseline {
  bool ran = false;
  std::vector<std::string> answers;
  std::vector<size_t> agree;
  double ns_parse = 0, ns_step = 0;
};

Baseline run_rrule(const std::vector<std::string>& ours, size_t calls, int rounds) {
  Baseline b;
  const auto file = std::filesystem::temp_directory_path() /
                    ("bx_bench_repeat_" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream out(file);
    for (size_t i = 0; i < kCount; ++i)
      out << kCases[i].rule << '\t' << kCases[i].anchor << '\t' << ours[i] << '\n';
  }
  const std::string script =
      (std::filesystem::path(__FILE__).parent_path() / "repeat_rrule.mjs").string();
  const std::string cmd = "node '" + script + "' '" + file.string() + "' " +
                          std::to_string(calls) + " " + std::to_string(rounds);
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof line, p)) {
      std::istringstream in(line);
      std::string tag;
      in >> tag;
      if (tag == "answer") {
        size_t i;
        std::string day;
        in >> i >> day;
        b.answers.push_back(day);
      } else if (tag == "agree") {
        for (size_t i; in >> i;) b.agree.push_back(i);
      } else if (tag == "ns_parse") {
        in >> b.ns_parse;
      } else if (tag == "ns_step") {
        in >> b.ns_step;
      }
    }
    b.ran = pclose(p) == 0 && b.answers.size() == kCount;
  }
  std::filesystem::remove(file);
  return b;
}

}  // namespace

int main() {
  using namespace bx;
  const size_t calls = bench::quick() ? 200 : 100000;
  const int rounds = bench::quick() ? 1 : 5;

  std::vector<std::string> ours;
  for (const Case& c : kCases) ours.push_back(repeat::next_occurrence(c.anchor, c.rule, c.preferred_day));

  bench::header("next occurrence: 20 rules");
  const Baseline rr = run_rrule(ours, calls, rounds);
  for (size_t i = 0; i < kCount; ++i) {
    const std::string theirs = rr.ran ? rr.answers[i] : "?";
    std::printf("  %-48s %s -> %-10s rrule %-10s%s\n", kCases[i].rule, kCases[i].anchor,
                ours[i].empty() ? "none" : ours[i].c_str(), theirs.c_str(),
                rr.ran && theirs != ours[i] ? "  (differs)" : "");
  }

  // The text path reads the rule on every call, as completing a task does;
  // the step path reuses a rule read once.
  std::vector<size_t> all(kCount);
  for (size_t i = 0; i < kCount; ++i) all[i] = i;
  std::vector<repeat::RepeatRule> rules;
  std::vector<repeat::AnchorDate> anchors;
  for (const Case& c : kCases) {
    rules.push_back(*repeat::parse_recurrence(c.rule));
    anchors.push_back(*repeat::parse_anchor_date(c.anchor));
  }
  auto text_path = [&](const std::vector<size_t>& set) {
    size_t k = 0;
    return bench::ns_per_op(
        [&] {
          const Case& c = kCases[set[k++ % set.size()]];
          bench::keep(repeat::next_occurrence(c.anchor, c.rule, c.preferred_day));
        },
        calls, rounds);
  };
  auto step_path = [&](const std::vector<size_t>& set) {
    size_t k = 0;
    return bench::ns_per_op(
        [&] {
          const size_t i = set[k++ % set.size()];
          bench::keep(repeat::next_day_number(rules[i], anchors[i], kCases[i].preferred_day));
        },
        calls, rounds);
  };

  std::printf("\n%zu calls per round, best of %d rounds\n", bench::quick() ? size_t(10) : calls,
              rounds);
  std::printf("%-34s %12.1f ns\n", "next_occurrence, all 20 rules", text_path(all));
  if (!rr.ran) {
    std::printf("rrule baseline did not run (node or bench/repeat_rrule.mjs unavailable)\n");
    return 0;
  }
  std::printf("rrule agrees on %zu of %zu rules; timed on those:\n", rr.agree.size(), kCount);
  if (rr.agree.empty()) return 0;
  const double text_ns = text_path(rr.agree), step_ns = step_path(rr.agree);
  bench::row("next_occurrence (rule text)", text_ns, "rrulestr + after", rr.ns_parse);
  bench::row("next_day_number (rule read)", step_ns, "after (rule read)", rr.ns_step);
  std::printf("rrule takes %.0fx the time reading and stepping, %.0fx stepping alone\n",
              rr.ns_parse / text_ns, rr.ns_step / step_ns);
  return 0;
}
