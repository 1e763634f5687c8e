/*
 * Runs whole lines of text through quick_input_from_opts and parse_quick_add and compares the
 * outcome with what the line must give. Two tables of rows, English and Chinese, go through check
 * with phrases stripped; the later tests set overrides, settings and kept phrases and look at
 * single fields or at the full JSON. The moment is passed in as UTC text and the zone is Paris, so
 * nothing depends on the machine's clock. Since an input only refers to its day text and options,
 * the helpers keep both alive until the parse has returned. The last test checks rules that must
 * hold for whatever line it is given.
 */
#include "quick/entry/entry.h"

#include <gtest/gtest.h>

#include <set>

#include "json/writer.h"
#include "quick/test_clock.h"
#include "quick/test_match.h"

namespace bx::quick {
namespace {

using test::paris;
using test::utc;

// An input refers to its day text, so these live as long as the tests.
std::string_view lasting_day(std::string day) {
  // A set leaves its strings in place as it grows, so views handed out earlier stay valid; a
  // growing vector could move short strings and leave those views dangling. Equal days share one
  // entry.
  static std::set<std::string> days;
  return *days.insert(std::move(day)).first;
}

// The input refers to `opts`, which must outlive it.
QuickInput input(std::string_view text, std::string_view now_utc, const QuickOpts& opts = {}) {
  // The day text below is derived from this same instant, so day and clock agree near midnight:
  // 2026-06-10 22:30 UTC gives the Paris day 2026-06-11.
  const int64_t now = utc(now_utc);
  // The default options are a temporary that lasts to the end of the calling expression, so an
  // input kept in a variable needs named options.
  return quick_input_from_opts(text, lasting_day(days::local_time_at(paris(), now).day), now, paris(), opts);
}

// The two flags are recognising dates and stripping their phrases from the title, in that order.
// With both on, the title shows exactly which part of the line was taken as a phrase.
QuickOpts stripping() {
  QuickOpts o;
  o.settings = QuickSettings{true, true};
  return o;
}

// One line and what it must give: the due day, the clock time, the reminder
// (UTC), the repeat rule, the title (recognised phrases stripped) and whether
// the phrase is final. Unless a row says otherwise it is read on Wednesday
// 2026-06-10 at 10:00 in Paris (08:00 UTC).
struct Row {
  std::string_view text;
  std::string_view due;       // "" for none
  std::string_view time;      // "HH:MM" of the preview clock, "" for none
  std::string_view reminder;  // UTC "YYYY-MM-DD HH:MM", "" for none
  std::string_view repeat;
  // A line that is nothing but its phrase keeps it: the title of "tomorrow" is still "tomorrow".
  std::string_view title;
  bool final;
  // Last, so that most rows can leave it out; a row about a month end or a clock change gives its
  // own UTC moment as the eighth value.
  std::string_view now = "2026-06-10 08:00";
};

// Compares with EXPECT throughout, so a wrong row reports all its differences and the rows after
// it still run. The trace names the text and the moment, which the bare field comparisons would
// not show.
void check(const Row& r) {
  SCOPED_TRACE(std::string(r.text) + " at " + std::string(r.now));
  const QuickParse p = parse_quick_add(input(r.text, r.now, stripping()));
  // An absent day is read as empty text here, as is an absent rule below, so a row cannot tell
  // none from an empty string.
  EXPECT_EQ(p.due.value_or(""), r.due);
  // Adding 100 and dropping the first digit pads to two places: 7 becomes 107 and then 07.
  const std::string time = p.preview.clock ? (std::to_string(100 + p.preview.clock->hour).substr(1) + ":" +
                                              std::to_string(100 + p.preview.clock->minute).substr(1))
                                           : "";
  EXPECT_EQ(time, r.time);
  // An empty text is no moment that utc could read, so a row without a reminder is handled apart.
  if (r.reminder.empty()) {
    EXPECT_FALSE(p.reminder);
  } else {
    EXPECT_EQ(p.reminder, utc(r.reminder));
  }
  EXPECT_EQ(p.repeat.value_or(""), r.repeat);
  EXPECT_EQ(p.title, r.title);
  EXPECT_EQ(p.is_final, r.final);
}

// Paris is two hours ahead of UTC in June and one in winter: 17:00 on 2026-06-11 is a reminder at
// 15:00, but 09:00 on 2027-01-01 is one at 08:00.
TEST(QuickAddEnglish, Table) {
  // A clock without a day moves on once it has passed: at 10:00 "call at 9am" means the next day,
  // but at 07:00 UTC, which is 09:00 exactly, it still means today. "call at 5" may mean the
  // afternoon and gives 17:00, while "standup 5:30" is taken as written and goes to the next
  // morning. A clock with its own day never moves: 2026-06-01 at 9am keeps day and clock but gets
  // no reminder.
  const Row rows[] = {
      {"Buy milk tomorrow", "2026-06-11", "", "", "", "Buy milk", true},
      {"Call mum tomorrow at 5pm #family", "2026-06-11", "17:00", "2026-06-11 15:00", "", "Call mum", true},
      {"5pm tomorrow call mum", "2026-06-11", "17:00", "2026-06-11 15:00", "", "call mum", true},
      {"meeting next friday at 10:30", "2026-06-19", "10:30", "2026-06-19 08:30", "", "meeting", true},
      {"dentist May 5th, 2027", "2027-05-05", "", "", "", "dentist", true},
      {"review 5 May 2030", "2030-05-05", "", "", "", "review", true},
      {"in 3 weeks review plan", "2026-07-01", "", "", "", "review plan", true},
      {"pay rent in a day", "2026-06-11", "", "", "", "pay rent", false},
      {"gym every day at 7am", "2026-06-11", "07:00", "2026-06-11 05:00", "FREQ=DAILY", "gym", true},
      {"every day", "", "", "", "", "every day", false},
      {"send report in 2 hours", "2026-06-10", "12:00", "2026-06-10 10:00", "", "send report", true},
      {"call back in 90 minutes", "2026-06-10", "11:30", "2026-06-10 09:30", "", "call back", true},
      {"in 1.5 hours stretch", "2026-06-10", "11:30", "2026-06-10 09:30", "", "stretch", true},
      {"call at 9am", "2026-06-11", "09:00", "2026-06-11 07:00", "", "call", true},
      {"call at 9am", "2026-06-10", "09:00", "2026-06-10 07:00", "", "call", true, "2026-06-10 06:59"},
      {"call at 9am", "2026-06-10", "09:00", "2026-06-10 07:00", "", "call", true, "2026-06-10 07:00"},
      {"call at 5", "2026-06-10", "17:00", "2026-06-10 15:00", "", "call", true},
      {"call 5", "", "", "", "", "call 5", false},
      {"lunch at noon", "2026-06-10", "12:00", "2026-06-10 10:00", "", "lunch at", true},
      {"lunch 12pm", "2026-06-10", "12:00", "2026-06-10 10:00", "", "lunch", true},
      {"wake up 12am", "2026-06-11", "00:00", "2026-06-10 22:00", "", "wake up", true},
      {"standup 5:30", "2026-06-11", "05:30", "2026-06-11 03:30", "", "standup", true},
      {"party 5 p.m.", "2026-06-10", "17:00", "2026-06-10 15:00", "", "party", true},
      {"dinner tonight", "2026-06-10", "21:00", "2026-06-10 19:00", "", "dinner", true},
      {"report by tonight", "2026-06-10", "21:00", "2026-06-10 19:00", "", "report", true},
      {"tonight at 8 movie", "2026-06-10", "20:00", "2026-06-10 18:00", "", "movie", true},
      {"call this evening", "2026-06-10", "19:00", "2026-06-10 17:00", "", "call", true},
      {"flight 2026-07-01 at 6am", "2026-07-01", "06:00", "2026-07-01 04:00", "", "flight", true},
      {"rent due 6/30", "2026-06-30", "", "", "", "rent", true},
      {"trip 5/6/27", "2027-05-06", "", "", "", "trip", true},
      {"party this sat", "2026-06-13", "", "", "", "party", false},
      {"clean garage sat", "", "", "", "", "clean garage sat", false},
      {"hike this weekend", "2026-06-13", "", "", "", "hike", true},
      {"plan next week", "2026-06-15", "", "", "", "plan", false},
      {"email bob@example.com tomorrow", "2026-06-11", "", "", "", "email bob@example.com", true},
      {"check example.com/tomorrow", "", "", "", "", "check example.com/tomorrow", false},
      {"#tomorrow buy cake", "", "", "", "", "buy cake", false},
      {"upon friday", "2026-06-12", "", "", "", "upon", true},
      {"tomorrow", "2026-06-11", "", "", "", "tomorrow", true},
      {"past due 2026-06-01 at 9am", "2026-06-01", "09:00", "", "", "past", true},
      // Month ends and leap days.
      {"pay rent next month", "2026-02-28", "", "", "", "pay rent", true, "2026-01-31 08:00"},
      {"pay rent next month", "2028-02-29", "", "", "", "pay rent", true, "2028-01-31 08:00"},
      {"pay rent next month", "2027-01-15", "", "", "", "pay rent", true, "2026-12-15 08:00"},
      {"file taxes Feb 29", "", "", "", "", "file taxes Feb 29", false},
      {"leap party Feb 29 2028", "2028-02-29", "", "", "", "leap party", true},
      {"leap party Feb 29", "2028-02-29", "", "", "", "leap party", true, "2027-06-10 08:00"},
      {"review 2026-02-29", "", "", "", "", "review 2026-02-29", false},
      {"review 4/31", "", "", "", "", "review 4/31", false},
      {"new year's eve 12/31", "2026-12-31", "", "", "", "new year's eve", true},
      {"tomorrow 9am", "2027-01-01", "09:00", "2027-01-01 08:00", "", "tomorrow 9am", true, "2026-12-31 10:00"},
      // Daylight saving: a skipped hour, a repeated hour, and the offset of the day itself.
      {"tomorrow at 2:30", "2026-03-29", "02:30", "", "", "tomorrow at 2:30", true, "2026-03-28 10:00"},
      {"tomorrow at 2:30", "2026-10-25", "02:30", "2026-10-25 00:30", "", "tomorrow at 2:30", true, "2026-10-24 10:00"},
      {"tomorrow at 9am", "2026-03-29", "09:00", "2026-03-29 07:00", "", "tomorrow at 9am", true, "2026-03-28 10:00"},
      // Still being typed at the end of the text.
      {"meeting next fri", "2026-06-19", "", "", "", "meeting", false},
      {"due may 1", "2027-05-01", "", "", "", "due may 1", false},
      {"due may 15,", "2027-05-15", "", "", "", "due may 15,", false},
      {"lunch tomorrow at 1", "2026-06-11", "13:00", "2026-06-11 11:00", "", "lunch", true},
      {"see you on mon", "2026-06-15", "", "", "", "see you", false},
      {"in 2 days", "2026-06-12", "", "", "", "in 2 days", true},
      // Counts that do not fit are no reading at all.
      {"wait in 99999999999999999999 hours", "", "", "", "", "wait in 99999999999999999999 hours", false},
      {"wait in 999999999999999 hours", "", "", "", "", "wait in 999999999999999 hours", false},
  };
  // In the clock-change rows, 02:30 does not exist on 2026-03-29, so day and clock stand without a
  // reminder; on 2026-10-25 it comes twice, and the first, at 00:30 UTC, is taken.
  for (const Row& r : rows) check(r);
}

// "3点" names no part of the day, so it takes the next of 03:00 and 15:00: at 10:00 that is 15:00
// today, at 16:00 (14:00 UTC) both have passed and it is 03:00 tomorrow.
TEST(QuickAddChinese, Table) {
  // A date without a year is the next one to come, today included: 6月10号 is the current day, while
  // 5月5日 has passed and falls in 2027. 2月29日 gives nothing, because the next February has 28 days;
  // with the year 2028 written out it is read.
  const Row rows[] = {
      {"明天下午3点开会", "2026-06-11", "15:00", "2026-06-11 13:00", "", "开会", true},
      {"后天交报告", "2026-06-12", "", "", "", "交报告", true},
      {"大后天交报告", "2026-06-13", "", "", "", "交报告", true},
      {"今天买菜", "2026-06-10", "", "", "", "买菜", true},
      {"下周一开会", "2026-06-15", "", "", "", "开会", true},
      {"计划下周", "2026-06-15", "", "", "", "计划", false},
      {"本周五交稿", "2026-06-12", "", "", "", "交稿", true},
      {"周日去公园", "2026-06-14", "", "", "", "去公园", true},
      {"星期天去公园", "2026-06-14", "", "", "", "去公园", true},
      {"周三游泳", "2026-06-10", "", "", "", "游泳", true},
      {"三天以后提醒我", "2026-06-13", "", "", "", "提醒我", true},
      {"两个星期后出发", "2026-06-24", "", "", "", "出发", true},
      {"下个月交房租", "2026-07-10", "", "", "", "交房租", true},
      {"2027年5月5日体检", "2027-05-05", "", "", "", "体检", true},
      {"5月5日体检", "2027-05-05", "", "", "", "体检", true},
      {"6月10号体检", "2026-06-10", "", "", "", "体检", true},
      {"晚上8点吃饭", "2026-06-10", "20:00", "2026-06-10 18:00", "", "吃饭", true},
      {"今晚8点看电影", "2026-06-10", "20:00", "2026-06-10 18:00", "", "看电影", true},
      {"今晚看电影", "2026-06-10", "21:00", "2026-06-10 19:00", "", "看电影", true},
      {"明早7点跑步", "2026-06-11", "07:00", "2026-06-11 05:00", "", "跑步", true},
      {"3点开会", "2026-06-10", "15:00", "2026-06-10 13:00", "", "开会", true},
      {"3点开会", "2026-06-11", "03:00", "2026-06-11 01:00", "", "开会", true, "2026-06-10 14:00"},
      {"3点半开会", "2026-06-10", "15:30", "2026-06-10 13:30", "", "开会", true},
      {"下午三点二十分开会", "2026-06-10", "15:20", "2026-06-10 13:20", "", "开会", true},
      {"上午12点", "2026-06-11", "00:00", "2026-06-10 22:00", "", "上午12点", true},
      {"中午1点吃饭", "2026-06-10", "13:00", "2026-06-10 11:00", "", "吃饭", true},
      {"晚上12点睡觉", "2026-06-10", "12:00", "2026-06-10 10:00", "", "睡觉", true},
      {"下午3:05开会", "2026-06-10", "15:05", "2026-06-10 13:05", "", "开会", true},
      {"下午3:5开会", "", "", "", "", "下午3:5开会", false},
      {"3点5开会", "", "", "", "", "3点5开会", false},
      {"１７：３０开会", "2026-06-10", "17:30", "2026-06-10 15:30", "", "开会", true},
      {"3小时后提醒我", "2026-06-10", "13:00", "2026-06-10 11:00", "", "提醒我", true},
      {"再过10分钟出门", "2026-06-10", "10:10", "2026-06-10 08:10", "", "出门", true},
      {"十五分钟后出门", "2026-06-10", "10:15", "2026-06-10 08:15", "", "出门", true},
      {"2月29日体检", "", "", "", "", "2月29日体检", false},
      {"2028年2月29日体检", "2028-02-29", "", "", "", "体检", true},
      {"1月31日交税", "2027-01-31", "", "", "", "交税", true},
      {"下个月交房租", "2026-02-28", "", "", "", "交房租", true, "2026-01-31 08:00"},
      {"明天开会 #工作", "2026-06-11", "", "", "", "开会", true},
      {"99999999999999999999小时后", "", "", "", "", "99999999999999999999小时后", false},
  };
  // As in the English table, a month step is cut to the length of the month, so 下个月 from
  // 2026-01-31 is 2026-02-28, and a count too large to hold leaves the line as plain text.
  for (const Row& r : rows) check(r);
}

}  // namespace
}  // namespace bx::quick

namespace bx::quick {
namespace {

using test::paris;
using test::utc;

// Without options, dates are recognised but their phrases stay in the title, so tests about titles
// pass stripping() or settings of their own.
QuickParse parse(std::string_view text, const QuickOpts& opts = {}, std::string_view now = "2026-06-10 08:00") {
  return parse_quick_add(input(text, now, opts));
}

// Goes through write_quick_parse, so a comparison covers field names, their order and the nulls as
// well as the values.
std::string json(const QuickParse& p) {
  json::Writer w;
  write_quick_parse(w, p);
  return w.take();
}

TEST(QuickAdd, PlainTextAndTheWholeReply) {
  const QuickParse plain = parse("Buy milk");
  // A line with nothing recognised has the same top-level fields as the richer replies below, with
  // null, false or an empty list for what is absent.
  EXPECT_EQ(json(plain),
            R"({"title":"Buy milk","labels":[],"due":null,"reminder":null,"reminder_local":null,"repeat":null,)"
            R"("time_issue":null,"timed":false,"is_final":false,"chips":[],"date_split":null,)"
            R"("preview":{"due":null,"show_due":false,"reminder_day":null,"clock":null}})");

  // "Buy milk " is nine bytes, so the chip spans 9 to 17. Its kept text, 9:tomorrow, has the form
  // that kept_dates takes to dismiss the phrase.
  EXPECT_EQ(json(parse("Buy milk tomorrow", stripping())),
            R"({"title":"Buy milk","labels":[],"due":"2026-06-11","reminder":null,"reminder_local":null,)"
            R"("repeat":null,"time_issue":null,"timed":false,"is_final":true,"chips":[{"kind":{"type":"date",)"
            R"("due":"2026-06-11"},"phrase":"tomorrow","start":9,"end":17,"start_utf16":9,"end_utf16":17,)"
            R"("kept":"9:tomorrow"}],"date_split":{"before":"Buy milk","space_before":true,"space_after":false,)"
            R"("rest":"Buy milk"},"preview":{"due":{"type":"tomorrow"},"show_due":true,"reminder_day":null,)"
            R"("clock":null}})");
  EXPECT_EQ(parse("Buy milk tomorrow").title, "Buy milk tomorrow");

  // The emoji is four bytes but two UTF-16 units, so the offsets after it differ by two: the date
  // phrase starts at byte 16 and unit 14, and its kept text uses the 14. The date chip comes
  // before the label chip although the label stands earlier in the line, and a label's kept text
  // is its bare name.
  EXPECT_EQ(json(parse("😀 pay #bills tomorrow at 5pm", stripping())),
            R"({"title":"😀 pay","labels":["bills"],"due":"2026-06-11","reminder":)" +
                std::to_string(utc("2026-06-11 15:00")) +
                R"(,"reminder_local":{"day":"2026-06-11","hour":17,"minute":0},"repeat":null,"time_issue":null,)"
                R"("timed":true,"is_final":true,"chips":[{"kind":{"type":"time","due":"2026-06-11","clock":)"
                R"({"hour":17,"minute":0},"reminder":)" +
                std::to_string(utc("2026-06-11 15:00")) +
                R"(,"repeat":null,"issue":null},"phrase":"tomorrow at 5pm","start":16,"end":31,)"
                R"("start_utf16":14,"end_utf16":29,"kept":"14:tomorrow at 5pm"},{"kind":{"type":"label",)"
                R"("label":"bills"},"phrase":"#bills","start":9,"end":15,"start_utf16":7,"end_utf16":13,)"
                R"("kept":"bills"}],"date_split":{"before":"😀 pay #bills","space_before":true,)"
                R"("space_after":false,"rest":"😀 pay #bills"},"preview":{"due":{"type":"tomorrow"},)"
                R"("show_due":false,"reminder_day":{"type":"tomorrow"},"clock":{"hour":17,"minute":0}}})");
}

TEST(QuickAdd, ManualDue) {
  QuickOpts clear;
  clear.manual_due.kind = ManualDue::Kind::Clear;
  clear.fallback_due = "2026-07-01";
  // Clear wins over both the day in the text and the fallback. The chip still reports the day that
  // was read, since it describes the phrase and not the outcome.
  QuickParse p = parse("pay tomorrow", clear);
  EXPECT_FALSE(p.due);
  EXPECT_FALSE(p.preview.due);
  ASSERT_EQ(p.chips.size(), 1u);
  EXPECT_EQ(p.chips[0].due, "2026-06-11");

  clear.fallback_due.reset();
  // Losing the due day takes the rule with it, while the chip keeps the rule it read.
  p = parse("gym every day at 7am", clear);
  EXPECT_FALSE(p.repeat);
  EXPECT_EQ(p.chips[0].repeat, "FREQ=DAILY");

  QuickOpts set;
  // February has no 30th, so this override is ignored and the day in the text applies.
  set.manual_due = {ManualDue::Kind::Set, "2026-02-30"};
  EXPECT_EQ(parse("pay tomorrow", set).due, "2026-06-11");
  set.manual_due.day = "2026-06-12";
  p = parse("pay tomorrow", set);
  EXPECT_EQ(p.due, "2026-06-12");
  // The 12th is two days ahead, past tomorrow, so the preview names the weekday.
  EXPECT_EQ(p.preview.due->kind, days::RelDay::Kind::Weekday);

  QuickOpts fallback;
  fallback.fallback_due = "2026-06-12";
  // The fallback fills in for a line without a day and gives way to one that has it; a fallback
  // that is no day text counts as absent.
  EXPECT_EQ(parse("pay rent", fallback).due, "2026-06-12");
  EXPECT_FALSE(parse("pay rent", fallback).preview.due);  // the preview shows the day before the fallback
  EXPECT_EQ(parse("pay rent tomorrow", fallback).due, "2026-06-11");
  fallback.fallback_due = "someday";
  EXPECT_FALSE(parse("pay rent", fallback).due);
  // A repeat needs a due day.
  EXPECT_FALSE(parse("every day at 7am", clear).repeat);
}

TEST(QuickAdd, ManualReminder) {
  QuickOpts set;
  // The text is Paris wall time, so 09:30 in June is 07:30 UTC. The line has no clock, so the
  // local time, the timed flag and the preview clock all come from the override.
  set.manual_reminder = {ManualReminder::Kind::Set, "2026-06-10T09:30"};
  QuickParse p = parse("Buy milk", set);
  EXPECT_EQ(p.reminder, utc("2026-06-10 07:30"));
  EXPECT_EQ(p.reminder_local, (days::LocalTime{"2026-06-10", 9, 30}));
  EXPECT_TRUE(p.timed);
  EXPECT_EQ(p.preview.clock, (TimeOfDay{9, 30}));
  EXPECT_FALSE(p.time_issue);
  // Seconds count; a past time is taken as it is.
  set.manual_reminder.local = "2026-06-01T09:30:45";
  EXPECT_EQ(parse("Buy milk", set).reminder, utc("2026-06-01 07:30:45"));
  EXPECT_FALSE(parse("Buy milk", set).time_issue);
  // The earlier of a repeated hour.
  set.manual_reminder.local = "2026-10-25T02:30";
  EXPECT_EQ(parse("Buy milk", set).reminder, utc("2026-10-25 00:30"));

  // In order: a one-digit hour, hour 24, minute 60, an hour skipped by the clock change, a space
  // in place of the T, second 60, a day February lacks, an empty text and a trailing zone letter.
  for (std::string_view bad : {"2026-06-10T9:30", "2026-06-10T24:00", "2026-06-10T09:60", "2026-03-29T02:30",
                               "2026-06-10 09:30", "2026-06-10T09:30:60", "2026-02-30T09:30", "", "2026-06-10T09:30Z"}) {
    set.manual_reminder.local = std::string(bad);
    // The line has a usable clock of its own, which shows that a bad override does not fall back
    // to 5pm but leaves no reminder and reports InvalidManual.
    p = parse("Buy milk at 5pm", set);
    EXPECT_FALSE(p.reminder) << bad;
    EXPECT_FALSE(p.preview.clock) << bad;
    EXPECT_EQ(p.time_issue, TimeIssue::InvalidManual) << bad;
    EXPECT_TRUE(p.timed) << bad;  // the text still has its clock
  }

  QuickOpts clear;
  clear.manual_reminder.kind = ManualReminder::Kind::Clear;
  // Clear removes the reminder with its clock and day in the preview, but not the due day or the
  // timed flag, which come from the text. With the reminder day gone, the preview shows the due
  // day instead.
  p = parse("Buy milk tomorrow at 5pm", clear);
  EXPECT_FALSE(p.reminder);
  EXPECT_FALSE(p.preview.clock);
  EXPECT_FALSE(p.preview.reminder_day);
  EXPECT_TRUE(p.timed);
  EXPECT_TRUE(p.preview.show_due);
  EXPECT_EQ(p.due, "2026-06-11");
}

TEST(QuickAdd, SettingsAndKeptPhrases) {
  QuickOpts off;
  // Stripping is on but has nothing to act on once recognition is off, so "tomorrow" stays in the
  // title. Labels do not depend on this setting and are still read and removed.
  off.settings = QuickSettings{false, true};
  QuickParse p = parse("pay #rent tomorrow", off);
  EXPECT_FALSE(p.due);
  EXPECT_EQ(p.title, "pay tomorrow");
  EXPECT_EQ(p.labels, std::vector<std::string>{"rent"});
  ASSERT_EQ(p.chips.size(), 1u);
  EXPECT_EQ(p.chips[0].kind, QuickChip::Kind::Label);

  QuickOpts kept = stripping();
  // A kept label is its bare name; a kept date is its UTF-16 start, a colon and the phrase, and
  // "tomorrow" starts at unit 10 here. Both turn back into plain text: no chip, and the title
  // keeps them although stripping is on.
  kept.kept_labels = {"rent"};
  kept.kept_dates = {"10:tomorrow"};
  p = parse("pay #rent tomorrow", kept);
  EXPECT_FALSE(p.due);
  EXPECT_EQ(p.title, "pay #rent tomorrow");
  EXPECT_TRUE(p.chips.empty());
}

TEST(QuickAdd, InputIsRepairedAndNeverFails) {
  QuickOpts o;
  // The byte FF occurs nowhere in valid UTF-8, so the kept list needs repair as well as the text.
  // The repaired entry matches nothing, and the date is still read.
  o.kept_dates = {"\xFF"};
  const QuickParse p = parse("pay \xC3 tomorrow\xE4\xB8", o);
  // C3 opens a two-byte character and E4 B8 are two bytes of a three-byte one; each broken
  // sequence becomes a single U+FFFD, not one for each byte.
  EXPECT_EQ(p.title, "pay \uFFFD tomorrow\uFFFD");
  EXPECT_EQ(p.due, "2026-06-11");
  // An invalid today disables every date.
  const QuickParse none = parse_quick_add(quick_input_from_opts("pay tomorrow", "2026-13-01", 0, paris(), {}));
  EXPECT_FALSE(none.due);
  EXPECT_TRUE(none.chips.empty());
  // Long and odd texts finish; beyond 8192 bytes only labels and the title are read.
  std::string long_text;
  while (long_text.size() < 8000) long_text += "a.a@b.c#d 3点 tomorrow ";
  // The fragment is 24 bytes, so the loop stops at 8016, still within the limit.
  EXPECT_EQ(parse(long_text).due, "2026-06-11");
  while (long_text.size() <= 8192) long_text += "#x ";
  // Labels of three bytes bring the text to 8193, one byte over the limit. The repeated label is
  // listed once, and the #d inside the address-like word is not a label.
  const QuickParse p_long = parse(long_text);
  EXPECT_FALSE(p_long.due);
  EXPECT_EQ(p_long.labels, std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace bx::quick

namespace bx::quick {
namespace {

// Lines pieced together from the fragments the recognisers react to, in a
// fixed pseudo-random order: every parse must finish and describe its chips
// consistently.
TEST(QuickAdd, PiecedTogetherLinesKeepTheirChipsConsistent) {
  // Besides words and parts of clocks, the pieces hold ill-formed bytes and two letters, ſ and the
  // Kelvin sign, that case folding turns into the shorter s and k, so offsets taken from folded
  // text would no longer fit the line.
  const std::string_view pieces[] = {
      "tomorrow", " ", "at", "5", "pm", ":", "30", "next", "fri", "day", "in", "2", "hours", "#", "x", "@", "a.b",
      "明天", "下午", "3", "点", "半", "周", "一", "后", "月", "日", "年", "２", "：", "every", "tonight", ",", ".",
      "/", "-", "2026", "may", "😀", "\xFF", "\xE4\xB8", "today", "12am", "小时", "再过", "0", "99999999999999999999",
      "\u3000", "by", "the", "weekend", "sat", "ſun", "\u212A"};
  test::PiecedTexts texts(42);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = texts.next(pieces, 0, 12);
    QuickOpts opts = stripping();
    // Every seventh round dismisses phrases too: one by position, with up to four bytes that may
    // end inside a character, and "tomorrow" by phrase.
    if (round % 7 == 0) opts.kept_dates = {"3:" + text.substr(0, 4), "tomorrow"};
    // Kept in a variable because chip spans count in in.text, the repaired text. It can be longer
    // than the original: a lone FF byte becomes the three bytes of U+FFFD.
    const QuickInput in = input(text, "2026-06-10 08:00", opts);
    const QuickParse p = parse_quick_add(in);
    for (const QuickChip& c : p.chips) {
      // The bounds are asserted so that the test stops before the substr below, which throws for a
      // start beyond the text.
      ASSERT_LE(c.start, c.end) << text;
      ASSERT_LE(c.end, in.text.size()) << text;
      EXPECT_EQ(c.phrase, in.text.substr(c.start, c.end - c.start)) << text;
      // No character has more UTF-16 units than UTF-8 bytes: an ASCII letter has one of each, 明
      // one unit in three bytes, 😀 two units in four.
      EXPECT_LE(c.end_utf16 - c.start_utf16, c.end - c.start) << text;
    }
    if (p.due) {
      EXPECT_TRUE(days::is_valid_day(*p.due)) << text;
    }
    if (p.repeat) {
      EXPECT_TRUE(p.due) << text;
    }
  }
}

}  // namespace
}  // namespace bx::quick
