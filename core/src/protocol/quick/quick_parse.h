// QuickParse: the parse of a quick-add text: title, labels, due day,
// reminder, repeat, chips and preview. Written as the "quick" object of the
// quick_add reply, every member present, null when absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "days/rel_day.h"
#include "days/zone_offsets.h"
#include "json/fwd.h"
#include "protocol/quick/quick_chip.h"
#include "protocol/quick/quick_issue.h"
#include "protocol/quick/time_of_day.h"

namespace bx {

// The text around the recognised phrase: what precedes it (trailing white
// space removed) and the text without it.
struct DateSplit {
  std::string before;
  bool space_before = false;  // white space stood right before the phrase
  bool space_after = false;   // white space stood right after it
  std::string rest;
  bool operator==(const DateSplit&) const = default;
};

struct QuickPreview {
  std::optional<days::RelDay> due;
  bool show_due = false;
  std::optional<days::RelDay> reminder_day;
  std::optional<TimeOfDay> clock;
  bool operator==(const QuickPreview&) const = default;
};

struct QuickParse {
  std::string title;
  std::vector<std::string> labels;
  std::optional<std::string> due;
  std::optional<int64_t> reminder;                // UTC ms
  std::optional<days::LocalTime> reminder_local;  // the reminder's wall time
  std::optional<std::string> repeat;              // rule text
  std::optional<TimeIssue> time_issue;
  bool timed = false;
  bool is_final = false;
  std::vector<QuickChip> chips;
  std::optional<DateSplit> date_split;
  QuickPreview preview;
  bool operator==(const QuickParse&) const = default;
};

const json::StructDef& json_def(DateSplit*);
const json::StructDef& json_def(QuickPreview*);
const json::StructDef& json_def(QuickParse*);

void write_quick_parse(json::Writer& w, const QuickParse& v);

}  // namespace bx

namespace bx::days {

// "reminder_local": {"day":..,"hour":..,"minute":..}.
const json::StructDef& json_def(LocalTime*);

}  // namespace bx::days
