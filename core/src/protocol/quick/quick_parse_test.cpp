/*
 * Fills a parse by hand, writes it and compares the whole JSON text, with one chip of each kind
 * and every optional block present. No parser runs, so the values exercise the writer and need not
 * agree with one another.
 */
#include "protocol/quick/quick_parse.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace bx {
namespace {

// Offsets in start and end count bytes, and size() is a byte length: "明天" takes three UTF-8 bytes
// per character, so from 4 it ends at 10.
QuickChip chip(QuickChip::Kind kind, std::string phrase, uint32_t start, uint32_t start_utf16) {
  QuickChip c;
  c.kind = kind;
  c.start = start;
  c.end = start + uint32_t(phrase.size());
  c.start_utf16 = start_utf16;
  c.end_utf16 = start_utf16 + 2;
  // The move comes after end is computed, since a moved-from string no longer has a dependable
  // size.
  c.phrase = std::move(phrase);
  return c;
}

TEST(QuickParseWriter, EveryChipKindAndEveryBlock) {
  QuickParse p;
  p.title = "Tee";
  p.labels = {"home"};
  p.due = "2026-06-12";
  // This is 09:00 UTC on 2026-06-12 in milliseconds, too large for 32 bits, so it shows that the
  // full 64-bit value is written.
  p.reminder = 1781254800000;
  p.reminder_local = days::LocalTime{"2026-06-12", 9, 5};
  p.repeat = "FREQ=DAILY";
  p.time_issue = TimeIssue::InvalidManual;
  p.timed = true;
  QuickChip date = chip(QuickChip::Kind::Date, "明天", 4, 4);
  date.due = "2026-06-11";
  date.kept = "4:tomorrow";
  // This chip leaves due, reminder and repeat unset, and each must still appear as null inside the
  // kind object.
  QuickChip time = chip(QuickChip::Kind::Time, "9am", 0, 0);
  time.clock = TimeOfDay{9, 0};
  time.issue = TimeIssue::Passed;
  time.kept = "0:9am";
  QuickChip label = chip(QuickChip::Kind::Label, "#h", 11, 7);
  label.label = "h";
  label.kept = "h";
  p.chips = {date, time, label};
  p.date_split = DateSplit{"Tee", true, false, "Tee #h"};
  // The fields are kind, days, weekday, date and same_year. The 0 and the false belong to other
  // kinds and must not show up in the weekday object.
  p.preview.due = days::RelDay{days::RelDay::Kind::Weekday, 0, 5, "2026-06-12", false};
  p.preview.show_due = true;
  p.preview.reminder_day = days::RelDay{days::RelDay::Kind::Date, 0, 0, "2027-01-02", false};
  p.preview.clock = TimeOfDay{23, 59};
  json::Writer w;
  write_quick_parse(w, p);
  EXPECT_EQ(w.text(),
            R"({"title":"Tee","labels":["home"],"due":"2026-06-12","reminder":1781254800000,)"
            R"("reminder_local":{"day":"2026-06-12","hour":9,"minute":5},"repeat":"FREQ=DAILY",)"
            R"("time_issue":{"type":"invalid_manual"},"timed":true,"is_final":false,"chips":[)"
            R"({"kind":{"type":"date","due":"2026-06-11"},"phrase":"明天","start":4,"end":10,)"
            R"("start_utf16":4,"end_utf16":6,"kept":"4:tomorrow"},)"
            R"({"kind":{"type":"time","due":null,"clock":{"hour":9,"minute":0},"reminder":null,"repeat":null,)"
            R"("issue":{"type":"passed"}},"phrase":"9am","start":0,"end":3,"start_utf16":0,"end_utf16":2,)"
            R"("kept":"0:9am"},)"
            R"({"kind":{"type":"label","label":"h"},"phrase":"#h","start":11,"end":13,"start_utf16":7,)"
            R"("end_utf16":9,"kept":"h"}],)"
            R"("date_split":{"before":"Tee","space_before":true,"space_after":false,"rest":"Tee #h"},)"
            R"("preview":{"due":{"type":"weekday","weekday":5,"date":"2026-06-12"},"show_due":true,)"
            R"("reminder_day":{"type":"date","date":"2027-01-02","same_year":false},)"
            R"("clock":{"hour":23,"minute":59}}})");
}

}  // namespace
}  // namespace bx
