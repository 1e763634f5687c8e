// TodayView: the Today snapshot of the widget, and the `today` view.
#pragma once

#include <memory>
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

// A Today snapshot as its JSON text, made once and shared by the widget
// effect that carries it and the record of what was last sent, so that a
// large plan is neither copied nor written again.
struct TodayViewText {
  std::shared_ptr<const std::string> text;  // never null
  static TodayViewText of(const TodayView& view);
  bool operator==(const TodayViewText& o) const { return text == o.text || *text == *o.text; }
};

}  // namespace bx
