/*
 * Writes a chip by direct calls on the JSON writer, with the kind object first and the flat
 * members after it. The order of the calls is the order of the output.
 */
#include "protocol/quick_chip.h"

namespace bx {

namespace {

void write_optional_string(json::Writer& w, std::string_view key, const std::optional<std::string>& s) {
  w.key(key);
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

void write_kind(json::Writer& w, const QuickChip& c) {
  w.begin_object();
  // The key is left waiting for its value: each case must write the tag first, before it adds
  // members.
  w.key("type");
  switch (c.kind) {
    case QuickChip::Kind::Date:
      w.string("date");
      // A date chip without a day gets an empty string here, whereas a time chip without one gets
      // null.
      w.string_member("due", c.due.value_or(std::string()));
      break;
    case QuickChip::Kind::Time:
      w.string("time");
      write_optional_string(w, "due", c.due);
      w.key("clock");
      write_time_of_day(w, c.clock);
      w.key("reminder");
      if (c.reminder) {
        w.i64(*c.reminder);
      } else {
        w.null();
      }
      write_optional_string(w, "repeat", c.repeat);
      write_quick_issue(w, "issue", c.issue);
      break;
    case QuickChip::Kind::Label:
      w.string("label");
      w.string_member("label", c.label);
      break;
  }
  w.end_object();
}

}  // namespace

void write_quick_chip(json::Writer& w, const QuickChip& c) {
  w.begin_object();
  w.key("kind");
  write_kind(w, c);
  w.string_member("phrase", c.phrase);
  w.key("start");
  w.u64(c.start);
  w.key("end");
  w.u64(c.end);
  w.key("start_utf16");
  w.u64(c.start_utf16);
  w.key("end_utf16");
  w.u64(c.end_utf16);
  w.string_member("kept", c.kept);
  w.end_object();
}

}  // namespace bx
