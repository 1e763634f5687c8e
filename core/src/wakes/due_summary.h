// The daily due summary: its three device values, and what it says about
// the open tasks due today or earlier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/outcome/effect.h"
#include "store/connection.h"
#include "store/device_keys.h"
#include "store/error.h"

namespace bx::wakes {

// The local day of the last summary sent.
inline constexpr std::string_view kDueSummarySentDayKey = store::device_key("due_summary_sent_day");

struct DueSummarySettings {
  int32_t minutes = 480;  // local time of the summary, minutes after midnight
  bool enabled = false;
  std::optional<std::string> sent_day;  // the local day of the last summary
};

// "due_summary" (on only when JSON true), "due_summary_time" ("HH:MM", else
// 08:00) and "due_summary_sent_day" (a string). A value that cannot be read
// counts as absent, so this never fails.
DueSummarySettings read_due_summary_settings(store::Connection& c);

// The open tasks whose due date begins with a valid day not later than
// `today`: how many are overdue and due today, and the titles of the first
// three by due date text, position and id.
store::StoreResult<DueSummary> collect_due_summary(store::Connection& c, const std::string& today);

}  // namespace bx::wakes
