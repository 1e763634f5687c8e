// TodayView: the Today snapshot of the widget, and the `today` view.
#pragma once

#include <memory>
#include <string>
#include <string_view>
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
  // One task's JSON text, in one block with the count that shares it, so
  // that the text is read where the count was touched.
  class Piece {
   public:
    Piece() = default;
    explicit Piece(std::string_view text);
    std::string_view text() const { return {data_.get(), size_}; }
    explicit operator bool() const { return data_ != nullptr; }
    // The same text: most often the very piece, shared.
    bool operator==(const Piece& o) const { return data_ == o.data_ || text() == o.text(); }

   private:
    std::shared_ptr<const char[]> data_;
    size_t size_ = 0;
  };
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
