#include "protocol/reply/today_view.h"

#include "json/read.h"

namespace bx {

namespace {
constexpr json::FieldDef kTodayViewFields[] = {
    json::field<&TodayView::day>("day"),
    json::field<&TodayView::open>("open"),
    json::field<&TodayView::completed>("completed"),
};
constexpr json::StructDef kTodayViewDef{"struct TodayView", kTodayViewFields};
}  // namespace

const json::StructDef& json_def(TodayView*) { return kTodayViewDef; }

TodayViewText TodayViewText::of(const TodayView& view) {
  return {std::make_shared<const std::string>(json::write_text(view))};
}

}  // namespace bx
