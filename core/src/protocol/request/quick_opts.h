// Quick-add options: what the user already decided in the entry field. Sent
// with a `quick_add` request and with the add_task command; only ever read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/fwd.h"

namespace bx {

struct QuickSettings {
  bool recognize_dates = false;
  bool strip_dates = false;
  bool operator==(const QuickSettings&) const = default;
};

// A due date or reminder chosen by hand.
struct ManualDue {
  enum class Kind : uint8_t { Auto, Clear, Set };
  Kind kind = Kind::Auto;
  std::string day;  // Set: YYYY-MM-DD, checked by the parser
  bool operator==(const ManualDue&) const = default;
};

struct ManualReminder {
  enum class Kind : uint8_t { Auto, Clear, Set };
  Kind kind = Kind::Auto;
  std::string local;  // Set: YYYY-MM-DDTHH:MM[:SS], checked by the parser
  bool operator==(const ManualReminder&) const = default;
};

struct QuickOpts {
  std::vector<std::string> kept_labels;
  std::vector<std::string> kept_dates;
  std::optional<QuickSettings> settings;  // none: recognise dates, keep phrases in the title
  ManualDue manual_due;
  ManualReminder manual_reminder;
  std::optional<std::string> fallback_due;
  bool operator==(const QuickOpts&) const = default;
};

const json::StructDef& json_def(QuickSettings*);
const json::UnionDef& json_def(ManualDue*);
const json::UnionDef& json_def(ManualReminder*);
const json::StructDef& json_def(QuickOpts*);

json::ReadResult<QuickOpts> read_quick_opts(const json::Value& v);

}  // namespace bx
