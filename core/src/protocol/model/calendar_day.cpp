/*
 * Describes CalendarDay to the JSON code through one constant table of members and keys; json_def
 * is picked by pointer type, so the pointer itself is not read.
 */
#include "protocol/model/calendar_day.h"

#include "json/read.h"

namespace bx {

namespace {
constexpr json::FieldDef kCalendarDayFields[] = {
    json::field<&CalendarDay::date>("date"),
    json::field<&CalendarDay::weekday>("weekday"),
    json::field<&CalendarDay::year>("year"),
    json::field<&CalendarDay::month>("month"),
    json::field<&CalendarDay::day>("day"),
};
constexpr json::StructDef kCalendarDayDef{"struct CalendarDay", kCalendarDayFields};
}  // namespace

const json::StructDef& json_def(CalendarDay*) { return kCalendarDayDef; }

}  // namespace bx
