/*
 * Turns a relative day label into a tagged JSON object: the kind selects a row, which supplies the
 * tag and the fields that have meaning for it.
 */
#include "protocol/model/rel_day.h"

#include "json/read.h"

namespace bx::days {

namespace {

using json::field;
using json::FieldDef;
using json::VariantDef;
using K = RelDay::Kind;

// The variants share one date member of RelDay, so each table names it again.
constexpr FieldDef kOverdue[] = {field<&RelDay::days>("days"), field<&RelDay::date>("date")};
constexpr FieldDef kWeekday[] = {field<&RelDay::weekday>("weekday"), field<&RelDay::date>("date")};
constexpr FieldDef kDate[] = {field<&RelDay::date>("date"), field<&RelDay::same_year>("same_year")};

template <K Kind>
void* set(void* out) {
  return json::set_kind<&RelDay::kind, Kind>(out);
}

// Rows must follow the order of RelDay::Kind, as the lookup has only the kind to go by. The tag
// for Today is "due_today", not "today".
constexpr VariantDef kRelDayVariants[] = {
    {"due_today", {}, &set<K::Today>},
    {"tomorrow", {}, &set<K::Tomorrow>},
    {"yesterday", {}, &set<K::Yesterday>},
    {"overdue", {"struct variant RelDay::Overdue", kOverdue}, &set<K::Overdue>},
    {"weekday", {"struct variant RelDay::Weekday", kWeekday}, &set<K::Weekday>},
    {"date", {"struct variant RelDay::Date", kDate}, &set<K::Date>},
};
constexpr json::UnionDef kRelDayDef{"type", "internally tagged enum RelDay", kRelDayVariants,
                              &json::kind_index<&RelDay::kind>};

}  // namespace

const json::UnionDef& json_def(RelDay*) { return kRelDayDef; }

}  // namespace bx::days
