/*
 * Writes a relative day as an object tagged by type, followed by the members that its kind needs.
 */
#include "protocol/rel_day.h"

namespace bx {

namespace {
// Indexed by the value of RelDay::Kind, so a reordered enum would give wrong tags without any
// error.
constexpr std::string_view kTags[] = {"due_today", "tomorrow", "yesterday", "overdue", "weekday", "date"};
}  // namespace

void write_relative_day(json::Writer& w, const days::RelDay& d) {
  using K = days::RelDay::Kind;
  w.begin_object();
  w.string_member("type", kTags[size_t(d.kind)]);
  switch (d.kind) {
    case K::Overdue:
      w.key("days");
      w.u64(d.days);
      w.string_member("date", d.date);
      break;
    case K::Weekday:
      w.key("weekday");
      w.u64(d.weekday);
      w.string_member("date", d.date);
      break;
    case K::Date:
      w.string_member("date", d.date);
      w.key("same_year");
      w.boolean(d.same_year);
      break;
    // These kinds are complete with the tag alone. Naming them instead of using a default lets
    // compiler warnings point out a kind added later.
    case K::Today:
    case K::Tomorrow:
    case K::Yesterday:
      break;
  }
  w.end_object();
}

void write_optional_relative_day(json::Writer& w, std::string_view key,
                                 const std::optional<days::RelDay>& d) {
  w.key(key);
  if (d) {
    write_relative_day(w, *d);
  } else {
    w.null();
  }
}

}  // namespace bx
