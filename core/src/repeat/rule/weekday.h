// Weekdays of repeat rules: the two-letter codes "MO" .. "SU", numbered from
// Monday (MO 0 .. SU 6). Rules start their weeks on Monday, so this order is
// also the canonical order in which rule texts and the repeat picker list
// weekdays. (The day functions count from Sunday; the two never meet.)
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace bx::repeat {

enum class Weekday : uint8_t { mo, tu, we, th, fr, sa, su };

inline constexpr std::array<std::string_view, 7> kWeekdayCodes = {"MO", "TU", "WE", "TH",
                                                                  "FR", "SA", "SU"};

inline std::string_view weekday_code(Weekday d) { return kWeekdayCodes[uint8_t(d)]; }

// MO 0 .. SU 6 for exactly a weekday code (two bytes, upper case); none for
// any other text.
std::optional<unsigned> weekday_index(std::string_view text);

// Weekday of a day number, Monday 0.
Weekday weekday_of_day_number(int64_t day_number);

// A set of weekdays; iterating it yields them Monday first, each once.
class WeekdaySet {
 public:
  void add(Weekday d) { bits_ |= uint8_t(1u << uint8_t(d)); }
  bool has(Weekday d) const { return bits_ >> uint8_t(d) & 1u; }
  bool has(unsigned index) const { return index < 7 && (bits_ >> index & 1u); }
  bool empty() const { return bits_ == 0; }
  uint8_t bits() const { return bits_; }
  std::vector<Weekday> ordered() const;

 private:
  uint8_t bits_ = 0;
};

// The weekday codes among the texts, Monday first, each once; texts that are
// not codes are dropped.
std::vector<Weekday> sort_weekdays(std::span<const std::string_view> texts);
std::vector<Weekday> sort_weekdays(std::span<const Weekday> days);

}  // namespace bx::repeat
