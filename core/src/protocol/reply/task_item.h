// TaskItem: the compact task of view replies and of the widget snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/fwd.h"

namespace bx {

struct TaskItem {
  std::string id;
  std::string list_id;
  std::string title;
  bool is_done = false;
  bool is_starred = false;
  std::optional<std::string> due_date;
  uint32_t steps_done = 0;
  uint32_t steps_total = 0;
  bool in_today = false;
  bool operator==(const TaskItem&) const = default;
};

// Every member always written, "due_date" null when none.
const json::StructDef& json_def(TaskItem*);

}  // namespace bx
