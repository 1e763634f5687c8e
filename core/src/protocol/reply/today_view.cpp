#include "protocol/reply/today_view.h"

#include "json/read.h"

namespace bx {

namespace {
constexpr json::FieldDef kFields[] = {
    json::field<&TodayView::day>("day"),
    json::field<&TodayView::open>("open"),
    json::field<&TodayView::completed>("completed"),
};
constexpr json::StructDef kDef{"struct TodayView", kFields};
}  // namespace

const json::StructDef& json_def(TodayView*) { return kDef; }

}  // namespace bx
