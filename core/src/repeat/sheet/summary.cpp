/*
 * Turns the stored text of a repeat rule into a RepeatSummary. The general parser reads the text
 * first, and a refusal ends there with a custom pattern that holds the text. A rule that also
 * reads as a simple rule is written back in canonical form and compared with the preset texts.
 * Other rules are sorted by the BY parts they carry.
 */
#include "repeat/sheet/summary.h"

#include "repeat/rule/parse.h"
#include "repeat/sheet/simple.h"

namespace bx::repeat {
namespace {

struct Preset {
  std::string_view text;
  RepeatPattern pattern;
};

const Preset kPresets[] = {
    {"FREQ=DAILY", DailyPreset{}},
    {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", WeekdaysPreset{}},
    {"FREQ=WEEKLY", WeeklyPreset{}},
    {"FREQ=MONTHLY", MonthlyPreset{}},
    {"FREQ=YEARLY", YearlyPreset{}},
};

RepeatPattern simple_pattern(const SimpleRule& simple) {
  const std::string canonical = write_rule(simple);
  // The whole text must match, so a further part in it, such as an interval of 2, leads to the
  // EveryPattern below.
  for (const Preset& p : kPresets)
    if (canonical == p.text) return p.pattern;
  return EveryPattern{simple.interval, unit_of(simple.freq), simple.weekdays, std::nullopt};
}

RepeatPattern structured_pattern(const RepeatRule& r) {
  const RepeatUnit unit = unit_of(r.freq);
  std::optional<uint32_t> month;
  if (r.freq == Freq::yearly && r.by_month) month = uint32_t(*r.by_month);
  // The first part present decides: a month day wins over numbered weekdays, and these over set
  // positions.
  if (r.by_month_day) return MonthDayPattern{r.interval, unit, *r.by_month_day, month};
  if (!r.by_day_nth.empty())
    return NthPattern{r.interval, unit, {r.by_day_nth.begin(), r.by_day_nth.end()}, month};
  if (!r.by_set_pos.empty())
    return SetPosPattern{r.interval, unit, {r.by_set_pos.begin(), r.by_set_pos.end()},
                         {r.by_day.begin(), r.by_day.end()}, month};
  return EveryPattern{r.interval, unit, {r.by_day.begin(), r.by_day.end()}, month};
}

}  // namespace

RepeatSummary summary_of_rule_text(std::string_view text) {
  const auto rule = parse_rule(text);
  if (!rule.ok()) return RepeatSummary{CustomPattern{std::string(text)}, std::nullopt, std::nullopt};
  RepeatSummary s;
  s.until = rule->until;
  // parse_rule caps COUNT to 32 bits.
  if (rule->count) s.count = uint32_t(*rule->count);
  if (auto simple = parse_simple_rule(text))
    s.pattern = simple_pattern(*simple);
  else
    s.pattern = structured_pattern(*rule);
  return s;
}

std::optional<RepeatSummary> repeat_summary_for_rule(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return summary_of_rule_text(text);
}

}  // namespace bx::repeat
