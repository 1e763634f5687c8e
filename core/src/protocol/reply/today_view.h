// TodayView: the Today snapshot of the widget, and the `today` view.
#pragma once

#include <string>
#include <vector>

#include "json/fwd.h"
#include "protocol/reply/task_item.h"

namespace bx {

struct TodayView {
  std::string day;
  std::vector<TaskItem> open;
  std::vector<TaskItem> completed;
  bool operator==(const TodayView&) const = default;
};

// {"day":..,"open":[..],"completed":[..]}
const json::StructDef& json_def(TodayView*);

}  // namespace bx
