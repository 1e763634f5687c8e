// TaskPatch: what edit_task changes. Every field is none when absent or null
// (that field of the task stays as it is); a value, the empty text included,
// is applied. Clearing is done with the empty text, not with null.
#pragma once

#include <optional>
#include <string>

#include "json/read.h"

namespace bx {

struct TaskPatch {
  std::optional<std::string> title;        // trimmed by the handler; blank refused
  std::optional<std::string> note;         // stored as given
  std::optional<bool> is_starred;
  std::optional<std::string> due_date;     // "" clears the due day
  std::optional<std::string> reminder_at;  // "" clears and switches the reminder off
  bool operator==(const TaskPatch&) const = default;
};

const json::StructDef& json_def(TaskPatch*);

}  // namespace bx
