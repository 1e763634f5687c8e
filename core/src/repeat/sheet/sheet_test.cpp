/*
 * Checks the rule texts of the picker from both ends: how a text is summarised and shown, and how
 * a simple rule is read and written back. The first test runs each rule through the summary and
 * the sheet and compares the complete JSON, so key order and nulls are tested along with the
 * values. Small helpers assemble the expected strings, each closing a fixed number of braces, and
 * must be combined accordingly. The remaining tests cover a missing sheet, canonical rule texts
 * and weekday sorting.
 */
#include "repeat/sheet/sheet.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "repeat/sheet/json.h"
#include "repeat/sheet/simple.h"
#include "repeat/sheet/summary.h"

namespace bx::repeat {
namespace {

// Stands in the text null for a rule without a summary, so the empty rule fits the same table as
// the others.
std::string summary_json(std::string_view rule) {
  const auto s = repeat_summary_for_rule(rule);
  if (!s) return "null";
  json::Writer w;
  write_repeat_rule(w, *s);
  return w.take();
}

// The enclosing object is needed because write_repeat_sheet emits a key and its value, not a
// complete document.
std::string sheet_json(std::string_view rule) {
  const RepeatSheet sheet = repeat_sheet_for_rule(rule);
  json::Writer w;
  w.begin_object();
  write_repeat_sheet(w, &sheet);
  w.end_object();
  return w.take();
}

// Pieces of the expected texts.
std::string unit(const char* u) { return std::string(R"({"type":")") + u + R"("})"; }
// Completes a summary whose pattern object is already closed; the final brace closes the summary
// itself. Both arguments are inserted as raw JSON, so a date must bring its own quotes while null
// and numbers go in bare.
std::string ends(const char* until, const char* count) {
  return std::string(R"(,"until":)") + until + R"(,"count":)" + count + "}";
}
// A preset's pattern has no interval, unit or days, just the tag.
std::string preset(const char* type) {
  return std::string(R"({"pattern":{"type":")") + type + R"("})" + ends("null", "null");
}
// Expects a form that is already closed. The two braces added here close the tagged sheet object
// and the outer object.
std::string editable(const std::string& form) {
  return R"({"repeat_sheet":{"type":"editable","sheet":)" + form + "}}";
}
// Takes a complete summary, such as the one expected from summary_json, and closes the same two
// levels as editable does.
std::string read_only(const std::string& summary) {
  return R"({"repeat_sheet":{"type":"read_only","summary":)" + summary + "}}";
}

// Tail of a form with the default monthly mode and no end. Its last brace closes the form, so
// nothing may follow it inside the form.
const std::string kNever = R"("monthly":{"type":"day_of_month"},"end":{"type":"never"}})";

// The rows pair rules that differ in one respect. FREQ=DAILY is a preset, while the same rule with
// a prefix or COUNT=5 becomes an "every" pattern, yet the picker can edit each of them. One
// ordinal weekday in a monthly rule is editable; two of them, or one in a yearly rule, are
// read-only. UNTIL and COUNT are editable singly but not together. An unsupported frequency or key
// falls back to a custom pattern that repeats the text, with its quotes escaped in the JSON.
TEST(RepeatSheet, SummaryAndSheetOfEachKindOfRule) {
  struct Case {
    const char* rule;
    // Summary and form can list the same days differently. For BYDAY=FR,MO,FR with UNTIL the
    // summary expects FR, MO, FR, while the form expects MO, FR because the sheet passes the days
    // through sort_weekdays.
    std::string summary;
    // Leaving this empty saves writing the summary twice, since a read-only sheet contains exactly
    // that object.
    std::string sheet;  // empty: read-only with the summary
  } cases[] = {
      {"", "null",
       editable(R"({"interval":1,"unit":)" + unit("week") + R"(,"days":[],)" + kNever)},
      {"FREQ=DAILY", preset("daily"),
       editable(R"({"interval":1,"unit":)" + unit("day") + R"(,"days":[],)" + kNever)},
      {"FREQ=DAILY;INTERVAL=1", preset("daily"),
       editable(R"({"interval":1,"unit":)" + unit("day") + R"(,"days":[],)" + kNever)},
      {"FREQ=WEEKLY", preset("weekly"),
       editable(R"({"interval":1,"unit":)" + unit("week") + R"(,"days":[],)" + kNever)},
      {"FREQ=MONTHLY", preset("monthly"),
       editable(R"({"interval":1,"unit":)" + unit("month") + R"(,"days":[],)" + kNever)},
      {"FREQ=YEARLY", preset("yearly"),
       editable(R"({"interval":1,"unit":)" + unit("year") + R"(,"days":[],)" + kNever)},
      {"FREQ=WEEKLY;BYDAY=FR,TH,WE,TU,MO,MO", preset("weekdays"),
       editable(R"({"interval":1,"unit":)" + unit("week") +
                R"(,"days":["MO","TU","WE","TH","FR"],)" + kNever)},
      // A prefixed rule is never a preset, but the picker can edit it.
      {"RRULE:FREQ=DAILY",
       R"({"pattern":{"type":"every","interval":1,"unit":)" + unit("day") +
           R"(,"days":[],"month":null})" + ends("null", "null"),
       editable(R"({"interval":1,"unit":)" + unit("day") + R"(,"days":[],)" + kNever)},
      {"FREQ=WEEKLY;BYDAY=MO",
       R"({"pattern":{"type":"every","interval":1,"unit":)" + unit("week") +
           R"(,"days":["MO"],"month":null})" + ends("null", "null"),
       editable(R"({"interval":1,"unit":)" + unit("week") + R"(,"days":["MO"],)" + kNever)},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=FR,MO",
       R"({"pattern":{"type":"every","interval":2,"unit":)" + unit("week") +
           R"(,"days":["MO","FR"],"month":null})" + ends("null", "null"),
       editable(R"({"interval":2,"unit":)" + unit("week") + R"(,"days":["MO","FR"],)" + kNever)},
      {"FREQ=DAILY;COUNT=5",
       R"({"pattern":{"type":"every","interval":1,"unit":)" + unit("day") +
           R"(,"days":[],"month":null})" + ends("null", "5"),
       editable(R"({"interval":1,"unit":)" + unit("day") +
                R"(,"days":[],"monthly":{"type":"day_of_month"},"end":{"type":"count","count":5}})")},
      // Beyond the simple form the summary keeps the written order.
      {"FREQ=WEEKLY;BYDAY=FR,MO,FR;UNTIL=20261231T000000Z",
       R"({"pattern":{"type":"every","interval":1,"unit":)" + unit("week") +
           R"(,"days":["FR","MO","FR"],"month":null})" + ends(R"("2026-12-31")", "null"),
       editable(R"({"interval":1,"unit":)" + unit("week") +
                R"(,"days":["MO","FR"],"monthly":{"type":"day_of_month"},"end":{"type":"until","day":"2026-12-31"}})")},
      {"FREQ=WEEKLY;WKST=SU;BYDAY=SU,MO",
       R"({"pattern":{"type":"every","interval":1,"unit":)" + unit("week") +
           R"(,"days":["SU","MO"],"month":null})" + ends("null", "null"),
       editable(R"({"interval":1,"unit":)" + unit("week") + R"(,"days":["MO","SU"],)" + kNever)},
      {"FREQ=MONTHLY;BYDAY=-1FR",
       R"({"pattern":{"type":"nth","interval":1,"unit":)" + unit("month") +
           R"(,"days":[{"n":-1,"day":"FR"}],"month":null})" + ends("null", "null"),
       editable(R"({"interval":1,"unit":)" + unit("month") +
                R"(,"days":[],"monthly":{"type":"nth_weekday","n":-1,"day":"FR"},"end":{"type":"never"}})")},
      {"FREQ=MONTHLY;INTERVAL=3;BYDAY=2TU;COUNT=4294967296",
       R"({"pattern":{"type":"nth","interval":3,"unit":)" + unit("month") +
           R"(,"days":[{"n":2,"day":"TU"}],"month":null})" + ends("null", "4294967295"),
       editable(R"({"interval":3,"unit":)" + unit("month") +
                R"(,"days":[],"monthly":{"type":"nth_weekday","n":2,"day":"TU"},"end":{"type":"count","count":4294967295}})")},
      {"FREQ=MONTHLY;BYDAY=1MO,3MO",
       R"({"pattern":{"type":"nth","interval":1,"unit":)" + unit("month") +
           R"(,"days":[{"n":1,"day":"MO"},{"n":3,"day":"MO"}],"month":null})" + ends("null", "null"),
       {}},
      {"FREQ=YEARLY;BYDAY=1MO",
       R"({"pattern":{"type":"nth","interval":1,"unit":)" + unit("year") +
           R"(,"days":[{"n":1,"day":"MO"}],"month":null})" + ends("null", "null"),
       {}},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU",
       R"({"pattern":{"type":"nth","interval":1,"unit":)" + unit("year") +
           R"(,"days":[{"n":-1,"day":"SU"}],"month":3})" + ends("null", "null"),
       {}},
      {"FREQ=MONTHLY;BYMONTHDAY=15",
       R"({"pattern":{"type":"month_day","interval":1,"unit":)" + unit("month") +
           R"(,"day":15,"month":null})" + ends("null", "null"),
       {}},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1;INTERVAL=2.0",
       R"({"pattern":{"type":"month_day","interval":2,"unit":)" + unit("year") +
           R"(,"day":-1,"month":2})" + ends("null", "null"),
       {}},
      {"FREQ=YEARLY;BYMONTH=3",
       R"({"pattern":{"type":"every","interval":1,"unit":)" + unit("year") +
           R"(,"days":[],"month":3})" + ends("null", "null"),
       {}},
      {"FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
       R"({"pattern":{"type":"set_pos","interval":1,"unit":)" + unit("month") +
           R"(,"positions":[-1],"days":["MO","TU","WE","TH","FR"],"month":null})" +
           ends("null", "null"),
       {}},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=SU,SA;BYSETPOS=1,-1",
       R"({"pattern":{"type":"set_pos","interval":1,"unit":)" + unit("year") +
           R"(,"positions":[1,-1],"days":["SU","SA"],"month":3})" + ends("null", "null"),
       {}},
      {"FREQ=DAILY;UNTIL=20261231;COUNT=3",
       R"({"pattern":{"type":"every","interval":1,"unit":)" + unit("day") +
           R"(,"days":[],"month":null})" + ends(R"("2026-12-31")", "3"),
       {}},
      {"FREQ=HOURLY", R"({"pattern":{"type":"custom","rule":"FREQ=HOURLY"})" + ends("null", "null"),
       {}},
      {"FREQ=DAILY;COUNT=2;X-A=\"b\"",
       R"({"pattern":{"type":"custom","rule":"FREQ=DAILY;COUNT=2;X-A=\"b\""})" + ends("null", "null"),
       {}},
  };
  // The rule is streamed into each check, so a failure names its row, and EXPECT lets the
  // remaining rows run.
  for (const Case& c : cases) {
    EXPECT_EQ(summary_json(c.rule), c.summary) << c.rule;
    EXPECT_EQ(sheet_json(c.rule), c.sheet.empty() ? read_only(c.summary) : c.sheet) << c.rule;
  }
}

// A null pointer must still produce the key, so readers find repeat_sheet in the object with the
// value null.
TEST(RepeatSheet, NoSheetIsNull) {
  json::Writer w;
  w.begin_object();
  write_repeat_sheet(w, nullptr);
  w.end_object();
  EXPECT_EQ(w.text(), R"({"repeat_sheet":null})");
}

// Reads each text and writes it back. Part order, repeated weekdays and leading zeros disappear:
// BYDAY=SU,FR,MO,FR with INTERVAL=02 comes back as INTERVAL=2;BYDAY=MO,FR,SU. INTERVAL=1 is left
// out altogether, which makes it equal to plain FREQ=DAILY.
TEST(SimpleRule, CanonicalText) {
  const struct {
    const char* text;
    // Refusals come from different steps. INTERVAL=2.0 fails on the dot, MO,,TU on its empty
    // middle item, and a trailing semicolon on the empty part after it, which has no equals sign.
    // BYDAY=MO under MONTHLY is well formed and fails at the closing frequency check.
    const char* canonical;  // nullptr: not simple
  } cases[] = {
      {"FREQ=DAILY", "FREQ=DAILY"},
      {"INTERVAL=1;FREQ=DAILY", "FREQ=DAILY"},
      {"FREQ=WEEKLY;BYDAY=SU,FR,MO,FR;INTERVAL=02", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR,SU"},
      {"FREQ=YEARLY;INTERVAL=999", "FREQ=YEARLY;INTERVAL=999"},
      {"RRULE:FREQ=DAILY", nullptr},
      {"FREQ=DAILY;COUNT=2", nullptr},
      {"FREQ=DAILY;INTERVAL=2.0", nullptr},
      {"FREQ=DAILY;INTERVAL=1000", nullptr},
      {"FREQ=WEEKLY;BYDAY=", nullptr},
      {"FREQ=WEEKLY;BYDAY=MO,,TU", nullptr},
      {"FREQ=WEEKLY;BYDAY=1MO", nullptr},
      {"FREQ=MONTHLY;BYDAY=MO", nullptr},
      {"FREQ=DAILY;", nullptr},
  };
  for (const auto& c : cases) {
    const auto simple = parse_simple_rule(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(simple) << c.text;
      continue;
    }
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_TRUE(simple) << c.text;
    EXPECT_EQ(write_rule(*simple), c.canonical) << c.text;
  }
}

TEST(SimpleRule, SortWeekdaysDropsNonCodes) {
  // The lower-case mo, the three-letter MON and the empty text are dropped, and the second SU
  // merges with the first.
  const std::string_view texts[] = {"SU", "mo", "TU", "MON", "SU", "", "MO"};
  EXPECT_EQ(sort_weekdays(texts), (std::vector<Weekday>{Weekday::mo, Weekday::tu, Weekday::su}));
}

}  // namespace
}  // namespace bx::repeat
