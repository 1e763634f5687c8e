// The JSON form of a relative day label: an object tagged by "type"
// ("due_today", "tomorrow", "yesterday", "overdue" with days and date,
// "weekday" with weekday and date, "date" with date and same_year).
#pragma once

#include "days/rel_day.h"
#include "json/fwd.h"

namespace bx::days {

const json::UnionDef& json_def(RelDay*);

}  // namespace bx::days
