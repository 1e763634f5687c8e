// The JSON form of a relative day label: an object tagged by "type"
// ("due_today", "tomorrow", "yesterday", "overdue" with days and date,
// "weekday" with weekday and date, "date" with date and same_year).
#pragma once

#include <optional>
#include <string_view>

#include "days/rel_day.h"
#include "json/writer.h"

namespace bx {

void write_relative_day(json::Writer& w, const days::RelDay& d);
// "key": the label, or null when there is none.
void write_optional_relative_day(json::Writer& w, std::string_view key,
                                 const std::optional<days::RelDay>& d);

}  // namespace bx
