/*
 * Turns two-letter codes and day numbers into weekdays and puts weekday lists into canonical
 * order. Both sorting overloads collect their input as bits of a WeekdaySet and read them back
 * from bit 0 up, which sorts and removes duplicates in one go.
 */
#include "repeat/rule/weekday.h"

#include "days/civil.h"

namespace bx::repeat {

std::optional<unsigned> weekday_index(std::string_view text) {
  // Read on every rule part, so compared as two bytes rather than as texts.
  if (text.size() != 2) return std::nullopt;
  for (unsigned i = 0; i < kWeekdayCodes.size(); ++i)
    if (text[0] == kWeekdayCodes[i][0] && text[1] == kWeekdayCodes[i][1]) return i;
  return std::nullopt;
}

Weekday weekday_of_day_number(int64_t day_number) {
  return Weekday(days::weekday_monday0(day_number));
}

std::vector<Weekday> WeekdaySet::ordered() const {
  std::vector<Weekday> out;
  for (unsigned i = 0; i < 7; ++i)
    if (has(i)) out.push_back(Weekday(i));
  return out;
}

std::vector<Weekday> sort_weekdays(std::span<const std::string_view> texts) {
  WeekdaySet set;
  for (std::string_view t : texts)
    if (auto i = weekday_index(t)) set.add(Weekday(*i));
  // SU, MO, SU sets bits 6 and 0 and comes out as MO, SU.
  return set.ordered();
}

std::vector<Weekday> sort_weekdays(std::span<const Weekday> days) {
  WeekdaySet set;
  for (Weekday d : days) set.add(d);
  return set.ordered();
}

}  // namespace bx::repeat
