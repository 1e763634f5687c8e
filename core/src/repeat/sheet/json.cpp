#include "repeat/sheet/json.h"

namespace bx::repeat {
namespace {

void type_tag(json::Writer& w, std::string_view type) {
  w.string_member("type", type);
}

void optional_u32(json::Writer& w, std::string_view key, const std::optional<uint32_t>& v) {
  w.key(key);
  if (v)
    w.u64(*v);
  else
    w.null();
}

void weekday_codes(json::Writer& w, const std::vector<Weekday>& days) {
  w.key("days");
  w.begin_array();
  for (Weekday d : days) w.string(weekday_code(d));
  w.end_array();
}

// Every pattern with an interval opens with interval and unit and closes
// with month; in between come its own members.
template <class P, class Members>
void periodic(json::Writer& w, const P& p, Members&& members) {
  w.key("interval");
  w.u64(p.interval);
  write_repeat_unit(w, p.unit);
  members();
  optional_u32(w, "month", p.month);
}

struct PatternMembers {
  json::Writer& w;
  void operator()(const DailyPreset&) const {}
  void operator()(const WeekdaysPreset&) const {}
  void operator()(const WeeklyPreset&) const {}
  void operator()(const MonthlyPreset&) const {}
  void operator()(const YearlyPreset&) const {}
  void operator()(const EveryPattern& p) const {
    periodic(w, p, [&] { weekday_codes(w, p.days); });
  }
  void operator()(const MonthDayPattern& p) const {
    periodic(w, p, [&] {
      w.key("day");
      w.i64(p.day);
    });
  }
  void operator()(const NthPattern& p) const {
    periodic(w, p, [&] {
      w.key("days");
      w.begin_array();
      for (const NthWeekday& d : p.days) {
        w.begin_object();
        w.key("n");
        w.i64(d.n);
        w.string_member("day", weekday_code(d.day));
        w.end_object();
      }
      w.end_array();
    });
  }
  void operator()(const SetPosPattern& p) const {
    periodic(w, p, [&] {
      w.key("positions");
      w.begin_array();
      for (int32_t pos : p.positions) w.i64(pos);
      w.end_array();
      weekday_codes(w, p.days);
    });
  }
  void operator()(const CustomPattern& p) const {
    w.string_member("rule", p.rule);
  }
};

void write_monthly(json::Writer& w, const MonthlyMode& m) {
  w.key("monthly");
  w.begin_object();
  type_tag(w, kMonthlyModeTypes[m.index()]);
  if (const auto* nth = std::get_if<NthWeekdayMode>(&m)) {
    w.key("n");
    w.i64(nth->n);
    w.string_member("day", weekday_code(nth->day));
  }
  w.end_object();
}

void write_end(json::Writer& w, const RepeatEnd& e) {
  w.key("end");
  w.begin_object();
  type_tag(w, kRepeatEndTypes[e.index()]);
  if (const auto* until = std::get_if<UntilEnd>(&e)) {
    w.string_member("day", until->day);
  } else if (const auto* count = std::get_if<CountEnd>(&e)) {
    w.key("count");
    w.u64(count->count);
  }
  w.end_object();
}

void write_form(json::Writer& w, const RepeatForm& f) {
  w.begin_object();
  w.key("interval");
  w.u64(f.interval);
  write_repeat_unit(w, f.unit);
  weekday_codes(w, f.days);
  write_monthly(w, f.monthly);
  write_end(w, f.end);
  w.end_object();
}

}  // namespace

void write_repeat_unit(json::Writer& w, RepeatUnit unit) {
  w.key("unit");
  w.begin_object();
  type_tag(w, kRepeatUnitTypes[size_t(unit)]);
  w.end_object();
}

void write_repeat_rule(json::Writer& w, const RepeatSummary& s) {
  w.begin_object();
  w.key("pattern");
  w.begin_object();
  type_tag(w, kRepeatPatternTypes[s.pattern.index()]);
  std::visit(PatternMembers{w}, s.pattern);
  w.end_object();
  w.key("until");
  if (s.until)
    w.string(*s.until);
  else
    w.null();
  optional_u32(w, "count", s.count);
  w.end_object();
}

void write_repeat_sheet(json::Writer& w, const RepeatSheet* sheet) {
  w.key("repeat_sheet");
  if (!sheet) return w.null();
  w.begin_object();
  type_tag(w, kRepeatSheetTypes[sheet->index()]);
  if (const auto* e = std::get_if<EditableSheet>(sheet)) {
    w.key("sheet");
    write_form(w, e->sheet);
  } else {
    w.key("summary");
    write_repeat_rule(w, std::get<ReadOnlySheet>(*sheet).summary);
  }
  w.end_object();
}

}  // namespace bx::repeat
