// QuickChip: one phrase that quick add recognised (a date, a time or a label
// tag) with its place in the text in bytes and in UTF-16 code units, and the
// text the user interface sends back to keep the phrase as plain text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/fwd.h"
#include "protocol/quick/quick_issue.h"
#include "protocol/quick/time_of_day.h"

namespace bx {

struct QuickChip {
  enum class Kind : uint8_t { Date, Time, Label };
  // The members take their initializers; a chip made in a list's room is
  // not zero-filled first, as it would be without a constructor of its own.
  QuickChip() {}
  Kind kind = Kind::Date;
  std::optional<std::string> due;     // Date: the day (always set); Time: the day, or null
  TimeOfDay clock;                    // Time
  std::optional<int64_t> reminder;    // Time: UTC ms
  std::optional<std::string> repeat;  // Time: rule text
  std::optional<TimeIssue> issue;     // Time
  std::string label;                  // Label: the tag without '#'
  std::string phrase;                 // text[start..end]
  uint32_t start = 0, end = 0;        // byte offsets
  uint32_t start_utf16 = 0, end_utf16 = 0;
  std::string kept;                   // Date, Time: "{start_utf16}:{phrase key}"; Label: the tag
  bool operator==(const QuickChip&) const = default;
};

// {"kind":{"type":..},"phrase":..,"start":..,"end":..,"start_utf16":..,"end_utf16":..,"kept":..},
// the kind object made of the members of its kind.
const json::StructDef& json_def(QuickChip*);

}  // namespace bx
