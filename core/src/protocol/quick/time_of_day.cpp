#include "protocol/quick/time_of_day.h"

#include "json/read.h"

namespace bx {

namespace {
constexpr json::FieldDef kFields[] = {
    json::field<&TimeOfDay::hour>("hour"),
    json::field<&TimeOfDay::minute>("minute"),
};
constexpr json::StructDef kDef{"struct TimeOfDay", kFields};
}  // namespace

const json::StructDef& json_def(TimeOfDay*) { return kDef; }

}  // namespace bx
