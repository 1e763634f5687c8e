#include "quick/dates/find_dates.h"

#include <gtest/gtest.h>

#include "days/day.h"

#include "quick/dates/finality.h"
#include "quick/test_match.h"
#include "quick/text/boundary.h"
#include "quick/text/builtin.h"

namespace bx::quick {
namespace {

std::vector<DateMatch> dates(std::string_view text, std::string_view today = "2026-06-10", bool allow_today = true) {
  const BoundaryContext ctx = boundary_context(text);
  return find_dates(text, today, 1, allow_today, boundary_filter(ctx));
}

std::string first_day(std::string_view text, std::string_view today = "2026-06-10", bool allow_today = true) {
  const auto m = dates(text, today, allow_today);
  return m.empty() ? "none" : days::format_day(m.front().day);
}

// Wednesday 2026-06-10, weeks from Monday.
TEST(FindDates, RelativeWordsAndWeeks) {
  struct Case {
    std::string_view text;
    std::string_view day;
  } cases[] = {
      {"tomorrow", "2026-06-11"},     {"TMRW", "2026-06-11"},        {"day after tomorrow", "2026-06-12"},
      {"后天", "2026-06-12"},         {"後天", "2026-06-12"},        {"大后天", "2026-06-13"},
      {"today", "2026-06-10"},        {"今晚", "2026-06-10"},        {"next week", "2026-06-15"},
      {"下周", "2026-06-15"},         {"下個禮拜", "2026-06-15"},    {"下周一", "2026-06-15"},
      {"weekend", "2026-06-13"},      {"this weekend", "2026-06-13"}, {"next month", "2026-07-10"},
      {"下个月", "2026-07-10"},       {"in 3 weeks", "2026-07-01"},  {"in a day", "2026-06-11"},
      {"in An week", "2026-06-17"},   {"三天以后", "2026-06-13"},    {"两个星期后", "2026-06-24"},
      {"10天后", "2026-06-20"},       {"friday", "2026-06-12"},      {"FRIDAY", "2026-06-12"},
      {"fri.", "2026-06-12"},         {"wednesday", "2026-06-10"},   {"this monday", "2026-06-08"},
      {"next monday", "2026-06-15"},  {"this sunday", "2026-06-14"}, {"next sunday", "2026-06-21"},
      {"周日", "2026-06-14"},         {"周天", "2026-06-14"},        {"本周一", "2026-06-08"},
      {"这个星期五", "2026-06-12"},   {"next\u00A0week", "2026-06-15"}, {"next\u180Eweek", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_day(c.text), c.day) << c.text;
  EXPECT_EQ(first_day("wednesday", "2026-06-10", false), "2026-06-17");
  EXPECT_EQ(first_day("weekend", "2026-06-13"), "2026-06-13");
  EXPECT_EQ(first_day("weekend", "2026-06-14"), "2026-06-14");
  EXPECT_EQ(first_day("next month", "2026-01-31"), "2026-02-28");
  EXPECT_EQ(first_day("next month", "2024-01-30"), "2024-02-29");
  EXPECT_EQ(first_day("next month", "2026-12-15"), "2027-01-15");
  EXPECT_EQ(first_day("next month", "2026-03-31"), "2026-04-30");
}

TEST(FindDates, CalendarDates) {
  struct Case {
    std::string_view text;
    std::string_view day;
  } cases[] = {
      {"May 5", "2027-05-05"},       {"June 10", "2026-06-10"},       {"june 10th", "2026-06-10"},
      {"Sept. 3", "2026-09-03"},     {"May 5th, 2027", "2027-05-05"}, {"5 May 2030", "2030-05-05"},
      {"5/6/27", "2027-05-06"},      {"5/6/2027", "2027-05-06"},      {"12/31", "2026-12-31"},
      {"2/30", "none"},              {"2026-02-30", "none"},          {"2026-13-01", "none"},
      {"2024-02-29", "2024-02-29"},  {"Feb 29", "none"},              {"2027年5月5日", "2027-05-05"},
      {"5月5日", "2027-05-05"},      {"6月10号", "2026-06-10"},       {"2月30日", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_day(c.text), c.day) << c.text;
  // 29 February: next year's when it exists, else this year's past one stays.
  EXPECT_EQ(first_day("Feb 29", "2027-06-10"), "2028-02-29");
  EXPECT_EQ(first_day("Feb 29", "2028-03-01"), "2028-02-29");
  EXPECT_EQ(first_day("Feb 29", "2028-02-29"), "2028-02-29");
  // The year stays four digits: past 9999 there is no day.
  EXPECT_EQ(first_day("tomorrow", "9999-12-31"), "none");
  EXPECT_EQ(first_day("Jan 5", "9999-12-31"), "9999-01-05");  // next year's would have five digits
  EXPECT_EQ(first_day("tomorrow", "2026-02-30"), "none");
}

TEST(FindDates, AmbiguityFiltersAndOrder) {
  auto only = [](std::string_view text) {
    const auto m = dates(text);
    EXPECT_EQ(m.size(), 1u) << text;
    return m.empty() ? DateMatch{} : m.front();
  };
  EXPECT_TRUE(only("sat").ambiguous);
  EXPECT_TRUE(only("Sun").ambiguous);
  EXPECT_FALSE(only("this sat").ambiguous);
  EXPECT_FALSE(only("next sat").ambiguous);
  EXPECT_FALSE(only("saturday").ambiguous);

  // "May 20" inside "2030" ends inside a number, so only the whole date is left.
  EXPECT_EQ(only("5 May 2030").phrase, "5 May 2030");
  // The span that begins inside "upon" gives way to "friday".
  const DateMatch upon = only("upon friday");
  EXPECT_EQ(upon.phrase, "friday");
  EXPECT_EQ(upon.start, 5u);
  // 下周 is not read where a weekday follows; 周一 is, after 下周一.
  const auto next_monday = dates("下周一");
  ASSERT_EQ(next_monday.size(), 2u);
  EXPECT_EQ(next_monday[0].phrase, "下周一");
  EXPECT_EQ(next_monday[1].phrase, "周一");
  // Longer first on equal starts.
  const auto after = dates("by day after tomorrow");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].phrase, "by day after tomorrow");
  EXPECT_EQ(after[1].phrase, "tomorrow");
  // No date inside a protected word or a longer word.
  EXPECT_TRUE(dates("#tomorrow x.tomorrow tomorrows 3/5/2026/1 mon@x.com").empty());
  EXPECT_TRUE(dates("tomorrow", "2026-6-10").empty());
}

// The texts the equivalence tests below run over.
const std::string_view kCorpus[] = {
    "Buy milk tomorrow", "meeting next fri", "due may 1", "due may 15, x", "in 3 weeks review", "ſunday ſat",
    "TOMORROW at 5pm", "计划下周", "下周一开会", "三天以后", "2027年5月5日", "5/6", "on", "pay due ",
    "next", "this we", "in 2", "dec 3", "3 dec", "2026-06-", "upon friday", "明天下午3点", "in 10 da",
    "day after tomor", "十", "1月", "tomorrow or tom", "fri and sa", "5/6 and 7/", "下周一和下",
};

std::vector<std::tuple<int, size_t, size_t>> spans_of(const std::vector<DateScan::Hit>& hits) {
  std::vector<std::tuple<int, size_t, size_t>> out;
  for (const auto& h : hits) out.emplace_back(h.entry, h.match.start(), h.match.end());
  return out;
}

// This year's month and day from today on, else next year's, else this
// year's even if past; nothing when neither year has the day.
TEST(FindDates, UpcomingMonthDay) {
  const struct {
    std::string_view today;
    int64_t month, day;
    std::string_view want;
  } cases[] = {
      {"2026-06-10", 6, 10, "2026-06-10"}, {"2026-06-10", 6, 9, "2027-06-09"},
      {"2026-06-10", 12, 31, "2026-12-31"}, {"2026-06-10", 2, 29, ""},
      {"2027-03-01", 2, 29, "2028-02-29"}, {"2028-03-01", 2, 29, "2028-02-29"},
      {"9999-12-31", 1, 1, "9999-01-01"},  {"2026-06-10", 13, 1, ""},
      {"2026-13-10", 6, 10, ""},
  };
  for (const auto& c : cases) {
    const auto today = days::parse_day(c.today);
    const auto got = today ? upcoming_month_day(*today, c.month, c.day) : std::nullopt;
    EXPECT_EQ(got ? days::format_day(*got) : "", c.want) << c.today << " " << c.month << "/" << c.day;
  }
}

// The literal shortcuts never change what the table finds.
TEST(DateScan, SameHitsAsSearchingEveryEntry) {
  const auto& table = date_patterns();
  for (std::string_view text : kCorpus) {
    std::vector<DateScan::Hit> all;
    for (size_t e = 0; e < table.size(); ++e) {
      size_t pos = 0;
      while (const auto m = table[e].regex.search(text, pos)) {
        all.push_back({uint8_t(e), *m});
        pos = m->end();
      }
    }
    EXPECT_EQ(spans_of(scan_dates(text).hits), spans_of(all)) << text;
  }
}

// The scan tells whether a text may hold a protected word as the boundary
// context does.
TEST(DateScan, KnowsWhetherProtectedWordsMayOccur) {
  for (std::string_view text : {"", "Buy milk tomorrow", "#home", "a@b", "example.com", "10:30", "下午3:05",
                                "ſat.", "friday #", "http://x", "no marks at all"}) {
    EXPECT_EQ(scan_dates(text).may_protect, boundary_context(text).may_protect) << text;
  }
}

// An entry that runs its pattern without the leading connector, reading the
// connector by hand, answers every search and probe as the whole pattern
// does: connectors in either case, inside a word, before white space of any
// kind, and cut short by the end of the text.
TEST(DatePattern, CoreWithTheConnectorReadByHandAnswersAsTheWholePattern) {
  const std::string_view texts[] = {
      "on friday",          "xon friday",       "ON  friday",        "due\u3000friday",  "by", "b", "o", "d",
      "du",                 "due",              "due ",              "on \t",            "Read",
      "call mom on",        "call mom on ",     "meet by the sea on mon", "next wee",      "on next",
      "by tomorrow",        "due 5/6",          "dec 24 on",         "on dec",            "ondec 5",
      "due5/6",             "pay rent due 7/4", "on on friday",      "by by",             "DUE\u00A0next week",
      "donE day after tomorrow", "on this weekend", "by 2026-07-01 on", "due June 10, 2027", "on 5 May",
      "noon on fri",        "by\u2003",        "duE  ",             "xby",               "in 3 days on",
  };
  for (const DatePattern& p : date_patterns()) {
    if (!p.core) continue;
    for (std::string_view text : texts) {
      test::each_char_start(text, [&](size_t from) {
        test::expect_same_match(p.search(text, from), p.regex.search(text, from), text, from);
        test::expect_same_probe(p.probe(text, from), p.regex.probe(text, from), text, from);
      });
    }
  }
}

TEST(DateTable, ConnectorReadByHandAnswersAsThePattern) {
  const Pattern& prefix = builtin(Builtin::date_connector_prefix);
  const Pattern& only = builtin(Builtin::connector_only);
  for (std::string_view text : test::kSearchCorpus) {
    test::each_char_start(text, [&](size_t at) {
      const auto m = prefix.search(text.substr(at));
      const auto c = connector_after(text, at);
      ASSERT_EQ(c.has_value(), m.has_value()) << text << " @" << at;
      if (c) {
        EXPECT_EQ(*c, at + m->end()) << text << " @" << at;
      }
      // A connector and nothing after it.
      test::each_char_start(text.substr(at), [&](size_t length) {
        const std::string_view piece = text.substr(at, length);
        EXPECT_EQ(connector_after(piece, 0) == piece.size(), only.found_in(piece)) << piece;
      });
    });
  }
  for (std::string_view text : {"on", "by ", "DUE\u3000x", "Due", "du e", "on\u00A0\u2003friday", "bye", "ony x"}) {
    const auto m = prefix.search(text);
    const auto c = connector_after(text, 0);
    ASSERT_EQ(c.has_value(), m.has_value()) << text;
    if (c) {
      EXPECT_EQ(*c, m->end()) << text;
    }
  }
}

// A search that starts where the scan places the first lead text of its
// pattern finds what one from where it was asked finds; a probe likewise.
void expect_leads_agree(std::string_view text) {
  const NeedsTable& needs = date_needs();
  NeedsTable::Starts starts;
  const NeedsTable::Seen seen = needs.scan(text, &starts);
  for (size_t e = 0; e < date_patterns().size(); ++e) {
    const DatePattern& p = date_patterns()[e];
    SCOPED_TRACE("entry " + std::to_string(e));
    test::each_char_start(text, [&](size_t from) {
      test::expect_same_match(p.search(text, from, needs.lead_from(e, seen, starts, text, from, false)),
                              p.search(text, from), text, from);
      test::expect_same_probe(p.probe(text, from, needs.lead_from(e, seen, starts, text, from, true)),
                              p.probe(text, from), text, from);
    });
  }
}

TEST(DatePattern, SearchesFromTheFirstLeadTextFindWhatTheWholeSearchFinds) {
  for (std::string_view text : test::kSearchCorpus) expect_leads_agree(text);
}

// A name the patterns match is known by its stem; one with another case
// variant of s or k is none.
TEST(DateTable, NamesAreKnownByTheirStems) {
  for (const NamedValue& row : kWeekdayNames) EXPECT_EQ(weekday_of(row.name), row.value) << row.name;
  for (const NamedValue& row : kMonthNames) EXPECT_EQ(month_of(row.name), row.value) << row.name;
  EXPECT_EQ(weekday_of("\u017Fat"), std::nullopt);
  EXPECT_EQ(weekday_of("thur\u017F"), std::nullopt);
  EXPECT_EQ(month_of("au"), std::nullopt);
  EXPECT_EQ(month_of("mon"), std::nullopt);
}

// The same over texts pieced together from the fragments the leads are made
// of, in a fixed pseudo-random order.
TEST(DatePattern, SearchesFromTheFirstLeadTextAgreeOnPiecedTogetherTexts) {
  const std::string_view pieces[] = {"next", " ", "this", "fri", "day", "mon", "th", "week", "end", "to", "tomorrow",
                                     "tmr", "today", "tonight", "in", "3", "days", "jan", "may", "5th", ",", "2027",
                                     "on", "by", "due", "\u017F", "\u212A", "\u3000", "明天", "下", "周", "月", "."};
  test::PiecedTexts texts(7);
  for (int round = 0; round < 2000; ++round) expect_leads_agree(texts.next(pieces, 1, 8));
}

// An entry said to take no digits never matches one (a digit appended to a
// text then never extends its matches).
TEST(DatePattern, EntriesWithoutDigitsMatchNone) {
  const std::string_view texts[] = {"in 3 days", "May 5th", "5 May 2027", "2026-07-01", "6/30/27", "三天以后",
                                    "2027年5月5日", "5月5日", "next friday 5", "on 5 tomorrow", "7/4 due"};
  for (const DatePattern& p : date_patterns()) {
    if (p.digits) continue;
    for (std::string_view text : texts) {
      for (size_t from = 0; from < text.size(); ++from) {
        const auto m = p.search(text, from);
        if (!m) continue;
        EXPECT_EQ(text.substr(m->start(), m->end() - m->start()).find_first_of("0123456789"), std::string_view::npos)
            << text;
      }
    }
  }
}

// What the finality test reuses of a scan is exactly what a new scan of the
// longer text finds.
TEST(DateScan, ExtendingAScanMatchesScanningAgain) {
  const std::string_view more[] = {"0", "5", "一", "天", "周", "day", "urday", "s", "row", ", 2027", " 3", "ne", "orrow", "t", "8"};
  for (std::string_view text : kCorpus) {
    const DateScan scan = scan_dates(text);
    for (std::string_view m : more) {
      const std::string longer = std::string(text) + std::string(m);
      // What starts after the end of the text never decides finality, and is left out.
      std::vector<DateScan::Hit> fresh;
      for (const auto& h : scan_dates(longer).hits)
        if (h.match.start() < text.size()) fresh.push_back(h);
      const bool across = std::any_of(fresh.begin(), fresh.end(), [&](const DateScan::Hit& h) {
        return h.match.start() < text.size() && text.size() < h.match.end();
      });
      std::vector<DateScan::Hit> hits;
      EXPECT_EQ(extend_across(scan, longer, hits), across) << longer;
      if (across) {
        EXPECT_EQ(spans_of(hits), spans_of(fresh)) << longer;
      }
    }
  }
}

}  // namespace
}  // namespace bx::quick
