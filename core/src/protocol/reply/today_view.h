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

// A Today snapshot as the JSON texts of its tasks, each made once and
// shared by the plan that keeps it, the widget effect that carries it and
// the record of what was last sent: a large plan is neither joined into one
// text nor copied, its pieces are written straight into the reply, and two
// snapshots compare piece by piece, most of them by identity.
struct TodayViewText {
  using Piece = std::shared_ptr<const std::string>;  // one task's JSON text, never null
  struct Pieces {
    std::string day;
    std::vector<Piece> open;
    std::vector<Piece> completed;
  };
  std::shared_ptr<const Pieces> pieces;  // never null

  static TodayViewText of(const TodayView& view);
  static TodayViewText of(Pieces pieces);
  // {"day":..,"open":[..],"completed":[..]}, as json::write_text(TodayView) writes it.
  void write(json::Writer& w) const;
  std::string text() const;
  bool operator==(const TodayViewText& o) const;
};

}  // namespace bx
