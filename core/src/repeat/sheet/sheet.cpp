#include "repeat/sheet/sheet.h"

#include "repeat/rule/parse.h"

namespace bx::repeat {
namespace {

// What the picker cannot show: a day of month, a month, positions, ordinal
// weekdays other than the one of a monthly rule, or two ends at once.
bool picker_can_show(const RepeatRule& r) {
  if (r.by_month_day || r.by_month || !r.by_set_pos.empty()) return false;
  if (!r.by_day_nth.empty() && !(r.freq == Freq::monthly && r.by_day_nth.size() == 1))
    return false;
  return !(r.until && r.count);
}

}  // namespace

RepeatSheet repeat_sheet_for_rule(std::string_view text) {
  if (text.empty()) return EditableSheet{};
  const auto rule = parse_rule(text);
  if (!rule.ok() || !picker_can_show(*rule)) return ReadOnlySheet{summary_of_rule_text(text)};
  RepeatForm form;
  form.interval = rule->interval;
  form.unit = unit_of(rule->freq);
  form.days = sort_weekdays(std::span<const Weekday>(rule->by_day.begin(), rule->by_day.size()));
  if (!rule->by_day_nth.empty())
    form.monthly = NthWeekdayMode{rule->by_day_nth[0].n, rule->by_day_nth[0].day};
  if (rule->until)
    form.end = UntilEnd{*rule->until};
  else if (rule->count)
    form.end = CountEnd{uint32_t(*rule->count)};
  return EditableSheet{std::move(form)};
}

}  // namespace bx::repeat
