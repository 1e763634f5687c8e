/*
 * Describes a clock time to the JSON writer as two plain numbers, so 9:05 is written with 9 and 5,
 * unpadded.
 */
#include "protocol/quick/time_of_day.h"

#include "json/read.h"

namespace bx {

namespace {
constexpr json::FieldDef kTimeOfDayFields[] = {
    json::field<&TimeOfDay::hour>("hour"),
    json::field<&TimeOfDay::minute>("minute"),
};
constexpr json::StructDef kTimeOfDayDef{"struct TimeOfDay", kTimeOfDayFields};
}  // namespace

const json::StructDef& json_def(TimeOfDay*) { return kTimeOfDayDef; }

}  // namespace bx
