/*
 * Writes a whole parse as one JSON object, member by member. Helpers handle the nested blocks and
 * put down their own keys, so write_quick_parse must not write those keys itself. An absent value
 * keeps its key and is written as null.
 */
#include "protocol/quick_parse.h"

#include "json/read.h"
#include "protocol/rel_day.h"
#include "protocol/string_lists.h"

namespace bx {

namespace {

// The key goes out before the test because null needs it too; the early return keeps an empty
// optional from being dereferenced.
void write_reminder_local(json::Writer& w, const std::optional<days::LocalTime>& t) {
  w.key("reminder_local");
  if (!t) {
    w.null();
    return;
  }
  w.begin_object();
  w.string_member("day", t->day);
  w.key("hour");
  w.u64(t->hour);
  w.key("minute");
  w.u64(t->minute);
  w.end_object();
}

void write_date_split(json::Writer& w, const std::optional<DateSplit>& s) {
  w.key("date_split");
  if (!s) {
    w.null();
    return;
  }
  w.begin_object();
  w.string_member("before", s->before);
  w.key("space_before");
  w.boolean(s->space_before);
  w.key("space_after");
  w.boolean(s->space_after);
  w.string_member("rest", s->rest);
  w.end_object();
}

// The preview itself is not optional, so its object is always written, even when its members are
// null.
void write_preview(json::Writer& w, const QuickPreview& p) {
  w.key("preview");
  w.begin_object();
  w.key("due");
  // json::write takes the optional as it is, while clock below needs a test of its own.
  json::write(w, p.due);
  w.key("show_due");
  w.boolean(p.show_due);
  w.key("reminder_day");
  json::write(w, p.reminder_day);
  w.key("clock");
  if (p.clock) {
    write_time_of_day(w, *p.clock);
  } else {
    w.null();
  }
  w.end_object();
}

}  // namespace

void write_quick_parse(json::Writer& w, const QuickParse& v) {
  w.begin_object();
  w.string_member("title", v.title);
  write_string_list(w, "labels", v.labels);
  w.string_or_null_member("due", v.due);
  w.key("reminder");
  if (v.reminder) {
    // The signed form keeps a time before 1970 negative.
    w.i64(*v.reminder);
  } else {
    w.null();
  }
  write_reminder_local(w, v.reminder_local);
  w.string_or_null_member("repeat", v.repeat);
  write_quick_issue(w, "time_issue", v.time_issue);
  w.key("timed");
  w.boolean(v.timed);
  w.key("is_final");
  w.boolean(v.is_final);
  w.key("chips");
  w.begin_array();
  for (const QuickChip& c : v.chips) write_quick_chip(w, c);
  w.end_array();
  write_date_split(w, v.date_split);
  write_preview(w, v.preview);
  w.end_object();
}

}  // namespace bx
