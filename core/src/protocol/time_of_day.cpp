/*
 * Writes a time as an object of two plain numbers, with no range check.
 */
#include "protocol/time_of_day.h"

namespace bx {

void write_time_of_day(json::Writer& w, const TimeOfDay& t) {
  w.begin_object();
  w.key("hour");
  w.u64(t.hour);
  w.key("minute");
  w.u64(t.minute);
  w.end_object();
}

}  // namespace bx
