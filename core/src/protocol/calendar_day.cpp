/*
 * Writes the "today_date" member into the caller's open object, as null when there is no day, so
 * the key is present either way.
 */
#include "protocol/calendar_day.h"

namespace bx {

void write_today_date(json::Writer& w, const std::optional<CalendarDay>& d) {
  w.key("today_date");
  if (!d) {
    w.null();
    return;
  }
  w.begin_object();
  w.string_member("date", d->date);
  w.key("weekday");
  w.u64(d->weekday);
  w.key("year");
  w.i64(d->year);
  w.key("month");
  w.u64(d->month);
  w.key("day");
  w.u64(d->day);
  w.end_object();
}

}  // namespace bx
