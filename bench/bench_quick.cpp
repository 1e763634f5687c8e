// Quick add on every keystroke: a fixed corpus of typical English and
// Chinese lines, each parsed against the same clock. Prints the median time
// per line, and for the English lines the time of chrono-node parsing the
// same lines in the same run (bench/quick_chrono.mjs, through a file), the
// two measured in alternation, each line keeping its best time.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "days/zone_offsets.h"
#include "engine/handle.h"
#include "json/text.h"
#include "quick/entry/entry.h"

namespace {

// 2026-06-10 10:00 in Paris (+120 in summer), 08:00 UTC.
constexpr int64_t kNow = 1781078400000;

const char* const kTasks[] = {
    "Buy milk", "Call mum", "Dentist appointment", "Pay rent", "Team standup", "Submit report",
    "Review pull request", "Book flights", "Gym", "Water the plants", "Send invoice to client", "Pick up kids",
    "Renew passport", "Email Sarah about the budget", "Clean the garage", "Prepare slides", "Doctor",
    "Call the bank", "Fix the bike", "Write blog post", "Order groceries", "Walk the dog", "Read chapter 5",
    "Plan vacation", "Backup laptop", "Meet John for coffee", "Update resume", "Cancel subscription",
    "Check example.com/status", "Reply to bob@example.com",
};
// The empty entries are deliberate list members: they give lines with no date phrase.
const char* const kPhrases[] = {
    "tomorrow", "tomorrow at 5pm", "at 9am", "next friday", "next friday at 10:30", "on monday", "this weekend",
    "in 3 days", "in 2 weeks", "in 2 hours", "in 30 minutes", "tonight", "this evening", "by tonight",
    "every day at 7am", "May 5th", "June 10, 2027", "5 May 2027", "6/30", "2026-07-01", "2026-07-01 at 6am",
    "next week", "next month", "day after tomorrow", "today at noon", "at 17:30", "at 5", "5pm tomorrow",
    "on Jan 3 at 8 a.m.", "fri", "by thursday", "due 7/4", "this sat", "in an hour", "", "", "at 12pm",
    "wednesday 3pm", "noon", "dec 24",
};
const char* const kCnTasks[] = {
    "开会", "交报告", "买菜", "去健身房", "给妈妈打电话", "看牙医", "交房租", "写周报", "取快递", "预订机票",
    "洗车", "复习英语", "整理房间", "还书", "体检", "跑步", "吃饭", "看电影", "遛狗", "缴水电费",
};
// The last phrase uses full-width digits, and one entry is empty, so both cases are timed too.
const char* const kCnPhrases[] = {
    "明天", "明天下午3点", "后天", "大后天", "下周一", "下周", "周五", "本周五", "下个月", "三天以后",
    "两个星期后", "2027年5月5日", "5月5日", "晚上8点", "今晚8点", "今晚", "明早7点", "3点", "3点半",
    "下午三点二十分", "中午1点", "上午10点", "3小时后", "再过10分钟", "十五分钟后", "下午3:05", "", "今天",
    "周日", "６月１号",
};

std::vector<std::string> english_lines() {
  std::vector<std::string> out;
  for (size_t i = 0; i < 130; ++i) {
    std::string line = kTasks[i % std::size(kTasks)];
    // The step of 7 shares no factor with the 40 phrases, so each is used once before the first
    // comes round again.
    const std::string phrase = kPhrases[(i * 7) % std::size(kPhrases)];
    if (!phrase.empty()) line += " " + phrase;
    if (i % 5 == 0) line += i % 10 == 0 ? " #work" : " #home";
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> chinese_lines() {
  std::vector<std::string> out;
  for (size_t i = 0; i < 100; ++i) {
    const std::string task = kCnTasks[i % std::size(kCnTasks)];
    const std::string phrase = kCnPhrases[(i * 7) % std::size(kCnPhrases)];
    out.push_back(i % 3 == 2 ? task + phrase : phrase + task);
    if (i % 6 == 0) out.back() += " #工作";
  }
  return out;
}

const bx::days::ZoneOffsets& zones() {
  // The changes are at 01:00 UTC on 25 October 2026, to +60 minutes, and at 01:00 UTC on 28 March
  // 2027, to +120. The last value equals the offset at kNow. Built once, so the timed parses share
  // it.
  static const bx::days::ZoneOffsets z{{{1792890000000, 60}, {1806195600000, 120}}, 120};
  return z;
}

bx::QuickParse parse(const std::string& line) {
  // Built on the first call only, so setting up the options is not counted in each parse.
  static const bx::QuickOpts opts = [] {
    bx::QuickOpts o;
    o.settings = bx::QuickSettings{true, true};
    return o;
  }();
  return bx::quick::parse_quick_add(bx::quick::quick_input_from_opts(line, "2026-06-10", kNow, zones(), opts));
}

// Takes a copy because sorting would lose the order by line. The list must not be empty. For an
// even count it averages the middle two: 3, 1, 2, 10 gives 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
std::vector<double> per_line(const std::vector<std::string>& lines, F&& fn, size_t iters) {
  // Entry i is the time of lines[i], which keep_best depends on when it compares passes.
  std::vector<double> ns;
  for (const std::string& line : lines) ns.push_back(bx::bench::ns_per_op([&] { fn(line); }, iters));
  return ns;
}

double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / double(v.size());
}

// Keeps each line's best time over the passes.
void keep_best(std::vector<double>& best, const std::vector<double>& pass) {
  // The first pass sets the length, filled with a value above any real time. Later passes must
  // cover the same lines in the same order: a best of 5, 9 and a pass of 6, 7 leave 5, 7.
  if (best.empty()) best.assign(pass.size(), 1e300);
  for (size_t i = 0; i < pass.size(); ++i) best[i] = std::min(best[i], pass[i]);
}

struct Chrono {
  // Set only when the script exited with 0 and gave a time for each line.
  bool ran = false;
  size_t found = 0;
  std::vector<double> ns;  // per line
};

Chrono run_chrono(const std::vector<std::string>& lines, size_t calls, int rounds) {
  Chrono c;
  // The process id in the name keeps two runs at the same time from writing to one file.
  const auto file = std::filesystem::temp_directory_path() / ("bx_bench_quick_" + std::to_string(getpid()) + ".txt");
  {
    // The inner block closes the stream, so that all lines are on disk before node opens the file.
    std::ofstream out(file);
    for (const std::string& l : lines) out << l << '\n';
  }
  // Looked for next to this source file, through the path the compiler was given. A relative path
  // is resolved from the folder where the program runs.
  const std::string script = (std::filesystem::path(__FILE__).parent_path() / "quick_chrono.mjs").string();
  const std::string cmd = "node '" + script + "' '" + file.string() + "' " + std::to_string(calls) + " " +
                          std::to_string(rounds) + " " + std::to_string(kNow);
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    // -1 marks a line without a time yet. If one remains at the end, the whole run counts as not
    // done.
    c.ns.assign(lines.size(), -1);
    while (fgets(buf, sizeof buf, p)) {
      std::istringstream in(buf);
      std::string tag;
      in >> tag;
      size_t i = 0;
      double ns = 0;
      if (tag == "found") in >> c.found;
      if (tag == "line" && in >> i >> ns && i < c.ns.size()) c.ns[i] = ns;
    }
    c.ran = pclose(p) == 0 && std::none_of(c.ns.begin(), c.ns.end(), [](double ns) { return ns < 0; });
  }
  std::filesystem::remove(file);
  return c;
}

}  // namespace

int main() {
  using namespace bx;
  const size_t iters = bench::quick() ? 10 : 1000;
  const int rounds = bench::quick() ? 1 : 5;
  const std::vector<std::string> en = english_lines(), cn = chinese_lines();

  size_t en_found = 0, cn_found = 0;
  // Counts a line when its first chip is something other than a label, so a tag alone does not
  // count as a date or time.
  for (const std::string& l : en) en_found += !parse(l).chips.empty() && parse(l).chips[0].kind != QuickChip::Kind::Label;
  for (const std::string& l : cn) cn_found += !parse(l).chips.empty() && parse(l).chips[0].kind != QuickChip::Kind::Label;

  const auto parse_line = [](const std::string& l) { bench::keep(parse(l)); };
  // Warm up as the baseline does, so both are timed at full speed.
  for (int k = 0; k < (bench::quick() ? 1 : 200); ++k) {
    for (const std::string& l : en) parse_line(l);
    for (const std::string& l : cn) parse_line(l);
  }
  // The machine's load changes over seconds, which neither side's best of
  // five rounds sees: both are measured in alternation, a few times, and each
  // line keeps its best time over the passes.
  const int passes = bench::quick() ? 1 : 5;
  std::vector<double> en_best, cn_best, chrono_best;
  Chrono chrono;
  for (int pass = 0; pass < passes; ++pass) {
    keep_best(en_best, per_line(en, parse_line, iters));
    keep_best(cn_best, per_line(cn, parse_line, iters));
    const Chrono c = run_chrono(en, bench::quick() ? 5 : 300, rounds);
    // A failed pass adds nothing to the best times. The ones that did run still count, and chrono
    // keeps the last of them for its number of dates found.
    if (!c.ran) continue;
    keep_best(chrono_best, c.ns);
    chrono = c;
  }
  const double en_ns = median(en_best), cn_ns = median(cn_best);

  // The whole request as the engine answers it: reading, parsing, writing.
  engine::Engine engine;
  // The requests carry no time of their own, so the engine's clock is set to the same moment and
  // offset as the direct parses.
  engine.clock.now_ms = kNow;
  engine.clock.utc_offset_min = 120;
  const auto request = [](const std::string& l) {
    std::string r = R"({"op":"quick_add","opts":{"settings":{"recognize_dates":true,"strip_dates":true}},"text":)";
    // No quotes are added around the text here, since append_json_string writes it as a JSON
    // string.
    json::append_json_string(r, l);
    return r + "}";
  };
  std::vector<std::string> requests;
  // Requests are built before the timing starts, so only the handling is measured.
  for (const auto& l : en) requests.push_back(request(l));
  for (const auto& l : cn) requests.push_back(request(l));
  // A single pass over the English and Chinese lines together, so this median is not a best over
  // several passes like the two above.
  const double request_ns = median(per_line(
      requests, [&](const std::string& r) { bench::keep(engine::handle_request_json(engine, r)); }, iters));

  bench::header("quick add: median time per line");
  std::printf("%zu English lines (%zu with a date or time), %zu Chinese lines (%zu)\n", en.size(), en_found,
              cn.size(), cn_found);
  if (chrono.ran) {
    bench::row("English lines", en_ns, "chrono-node", median(chrono_best));
    std::printf("chrono-node found a date in %zu English lines; its mean is %.1f ns per line\n", chrono.found,
                mean(chrono_best));
  } else {
    std::printf("%-34s %12.1f ns   (chrono-node baseline did not run: node or bench/quick_chrono.mjs unavailable)\n",
                "English lines", en_ns);
  }
  std::printf("%-34s %12.1f ns\n", "Chinese lines", cn_ns);
  std::printf("%-34s %12.1f ns\n", "whole quick_add request", request_ns);
  return 0;
}
