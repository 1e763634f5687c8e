#include "quick/dates/date_table.h"

#include <string>

#include "quick/text/builtin.h"
#include "quick/text/words.h"

namespace bx::quick {

const NamedValue kWeekdayNames[17] = {
    {"sunday", 0}, {"monday", 1}, {"tuesday", 2}, {"wednesday", 3}, {"thursday", 4}, {"friday", 5},
    {"saturday", 6}, {"mon", 1}, {"tue", 2}, {"tues", 2}, {"wed", 3}, {"thu", 4}, {"thur", 4},
    {"thurs", 4}, {"fri", 5}, {"sat", 6}, {"sun", 0},
};

const NamedValue kMonthNames[24] = {
    {"jan", 1}, {"january", 1}, {"feb", 2},  {"february", 2},  {"mar", 3},  {"march", 3},
    {"apr", 4}, {"april", 4},   {"may", 5},  {"jun", 6},       {"june", 6}, {"jul", 7},
    {"july", 7}, {"aug", 8},    {"august", 8}, {"sep", 9},     {"sept", 9}, {"september", 9},
    {"oct", 10}, {"october", 10}, {"nov", 11}, {"november", 11}, {"dec", 12}, {"december", 12},
};

namespace {

// The three-letter rows of a table, each read as a number (the first letter
// in the low byte) and kept in a slot of its own, found by a multiplicative
// hash chosen when the table is built.
struct Stems {
  uint32_t multiplier = 1;
  uint32_t key[32] = {};  // 0 in empty slots
  uint8_t value[32] = {};
  size_t slot(uint32_t k) const { return (k * multiplier) >> 27; }
};

uint32_t stem_key(std::string_view name) {
  return uint32_t(uint8_t(name[0])) | uint32_t(uint8_t(name[1])) << 8 | uint32_t(uint8_t(name[2])) << 16;
}

template <size_t N>
Stems stems_of(const NamedValue (&table)[N]) {
  for (Stems s;; s = Stems{s.multiplier + 2}) {
    bool apart = true;
    for (const NamedValue& row : table) {
      if (row.name.size() != 3) continue;
      const uint32_t k = stem_key(row.name);
      uint32_t& key = s.key[s.slot(k)];
      apart = apart && key == 0;
      key = k;
      s.value[s.slot(k)] = row.value;
    }
    if (apart) return s;
  }
}

std::optional<uint8_t> look_up_stem(const Stems& stems, std::string_view lower) {
  if (lower.size() < 3) return std::nullopt;
  unsigned char any = 0;
  for (const char c : lower) any |= static_cast<unsigned char>(c);
  if (any >= 0x80) return std::nullopt;
  const uint32_t k = stem_key(lower);
  const size_t at = stems.slot(k);
  return stems.key[at] == k ? std::optional<uint8_t>(stems.value[at]) : std::nullopt;
}

// Pieces shared by several entries.
constexpr std::pair<std::string_view, std::string_view> kPieces[] = {
    {"connector", R"((?:(?:on|by|due)\s+)?)"},
    // The names as a tree of their stems, each longer form tried before the
    // shorter: the same matches, in the same order of trying, as the plain
    // list with the longer names first, at a fraction of the cost of a failed
    // try.
    {"weekdays", "mon(?:day)?|tue(?:s(?:day)?)?|wed(?:nesday)?|thu(?:r(?:s(?:day)?)?)?|fri(?:day)?|sat(?:urday)?|"
                 "sun(?:day)?"},
    {"months", "jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|jun(?:e)?|jul(?:y)?|aug(?:ust)?|"
               "sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|dec(?:ember)?"},
    {"week", "(?:[周週]|星期|[礼禮]拜)"},
};

std::string fill(std::string_view text) {
  return assemble_pattern(text, {kPieces[0], kPieces[1], kPieces[2], kPieces[3]});
}

constexpr std::string_view kDigit = "0|1|2|3|4|5|6|7|8|9";
constexpr std::string_view kWeekdayStems = "mon|tue|wed|thu|fri|sat|sun";
constexpr std::string_view kWeekdayLeads = "next|this|mon|tue|wed|thu|fri|sat|sun";
constexpr std::string_view kMonthStems = "jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec";
constexpr std::string_view kWeekWords = "周|週|星期|礼拜|禮拜";
constexpr std::string_view kWeekdayChars = "一|二|三|四|五|六|日|天";

struct Row {
  std::string_view text;
  DateKind kind;
  Needs needs;
  std::string_view not_followed_by = {};
};

// English rows get "(?i)" through compile_builtin_pattern; Chinese rows are
// compiled as they stand.
const Row kEnglish[] = {
    {R"({connector}(?:the\s+)?day\s+after\s+tomorrow)", DateKind::day_after_tomorrow, {{"tomorrow", "after"}}},
    {"{connector}(?:today|tonight)", DateKind::today, {{"today|tonight"}, "today|tonight"}},
    {"{connector}(?:tomorrow|tmrw|tmr)", DateKind::tomorrow, {{"tomorrow|tmr"}, "tomorrow|tmr"}},
    {R"({connector}next\s+week)", DateKind::next_week, {{"next", "week"}, "next"}},
    {R"({connector}(?:this\s+)?weekend)", DateKind::weekend, {{"weekend"}, "this|weekend"}},
    {R"({connector}next\s+month)", DateKind::next_month, {{"next", "month"}, "next"}},
    {R"(in\s+([0-9]{1,3}|an?|one|two|three|four|five|six|seven|eight|nine|ten)\s+(days?|weeks?))",
     DateKind::in_days_weeks, {{"in", "day|week"}, "in"}},
    {R"({connector}(?:(next|this)\s+)?({weekdays})\.?)", DateKind::weekday, {{kWeekdayStems}, kWeekdayLeads}},
    {R"({connector}({months})\.?\s+([0-9]{1,2})(?:st|nd|rd|th)?(?:,?\s+([0-9]{4}))?)", DateKind::month_day,
     {{kMonthStems, kDigit}, kMonthStems}},
    {R"({connector}([0-9]{1,2})(?:st|nd|rd|th)?\s+({months})\.?(?:,?\s+([0-9]{4}))?)", DateKind::day_month,
     {{kMonthStems, kDigit}}},
    {"{connector}([0-9]{4})-([0-9]{2})-([0-9]{2})", DateKind::iso, {{"-", kDigit}}},
    {"{connector}([0-9]{1,2})/([0-9]{1,2})(?:/([0-9]{4}|[0-9]{2}))?", DateKind::slashed, {{"/", kDigit}}},
};

const Row kChinese[] = {
    {"大[后後]天", DateKind::cjk_two_days_after, {{"大后天|大後天"}}},
    {"[后後]天", DateKind::cjk_day_after, {{"后天|後天"}}},
    {"明天", DateKind::tomorrow, {{"明天"}}},
    {"今天|今晚", DateKind::today, {{"今天|今晚"}}},
    {"下[个個]?{week}([一二三四五六日天])", DateKind::cjk_next_weekday, {{"下", kWeekWords}}},
    {"下[个個]?{week}", DateKind::cjk_next_week, {{"下", kWeekWords}}, "一二三四五六日天"},
    {"(?:本|[这這][个個]?){week}([一二三四五六日天])", DateKind::cjk_this_weekday, {{"本|这|這", kWeekWords}}},
    {"{week}([一二三四五六日天])", DateKind::cjk_weekday, {{kWeekWords, kWeekdayChars}}},
    {"下[个個]月", DateKind::cjk_next_month, {{"下个月|下個月"}}},
    {"([0-9]{1,3}|[一二两兩三四五六七八九十]{1,3})(天|[个個]?星期|[周週])以?[后後]", DateKind::cjk_in_days_weeks,
     {{"后|後", "天|星期|周|週"}}},
    {"([0-9]{4})年([0-9]{1,2})月([0-9]{1,2})[日号號]?", DateKind::cjk_ymd, {{"年", "月"}}},
    {"([0-9]{1,2})月([0-9]{1,2})[日号號]?", DateKind::cjk_month_day, {{"月", kDigit}}},
};

constexpr std::string_view kConnectorPiece = "{connector}";

// How much of a connector word ("on", "by", "due") ends right before `end`:
// its length when `whole`, else any of its beginnings; 0 for none.
size_t connector_word_before(std::string_view text, size_t end, size_t from, bool whole) {
  if (end == from) return 0;
  std::string_view word;
  switch (text[end - 1] | 0x20) {
    case 'n': word = "on"; break;
    case 'y': word = "by"; break;
    case 'e': word = "due"; break;
    case 'o': word = whole ? "" : "o"; break;
    case 'b': word = whole ? "" : "b"; break;
    case 'd': word = whole ? "" : "d"; break;
    case 'u': word = whole ? "" : "du"; break;
    default: return 0;
  }
  return !word.empty() && end - from >= word.size() && spells(text, end - word.size(), word) ? word.size() : 0;
}

// Where a connector that ends right before `at` begins (a connector word,
// then white space up to `at`), if it begins at or after `from`.
std::optional<size_t> connector_before(std::string_view text, size_t at, size_t from) {
  const size_t blank = white_space_before(text, at, from);
  if (blank == at) return std::nullopt;
  const size_t n = connector_word_before(text, blank, from, true);
  return n ? std::optional<size_t>(blank - n) : std::nullopt;
}

// Where a connector that the end of the text cuts short begins, if it begins
// at or after `from`: a connector word and white space to the end, or the
// beginning of a connector word at the very end.
std::optional<size_t> connector_cut_short(std::string_view text, size_t from) {
  const size_t blank = white_space_before(text, text.size(), from);
  const size_t n = connector_word_before(text, blank, from, blank < text.size());
  return n ? std::optional<size_t>(blank - n) : std::nullopt;
}

// Digits occur in the rows only as the class [0-9], and in none of the pieces.
bool takes_digits(const Row& r) { return r.text.find("[0-9]") != std::string_view::npos; }

// An English entry; one that begins with the connector also gets its core.
DatePattern english_entry(const Row& r) {
  DatePattern p{Pattern("(?i)" + fill(r.text)), {}, r.kind, true, takes_digits(r), r.needs, std::nullopt};
  if (r.text.substr(0, kConnectorPiece.size()) == kConnectorPiece)
    p.core.emplace("(?i)" + fill(r.text.substr(kConnectorPiece.size())));
  return p;
}

}  // namespace

std::optional<size_t> connector_after(std::string_view text, size_t at) {
  for (std::string_view word : {std::string_view("on"), std::string_view("by"), std::string_view("due")}) {
    if (text.size() - at <= word.size() || !spells(text, at, word)) continue;
    const size_t end = white_space_after(text, at + word.size());
    return end > at + word.size() ? std::optional<size_t>(end) : std::nullopt;
  }
  return std::nullopt;
}

// A match of the whole pattern is a match of the core with the connector
// before it when there is one. No core of the table begins with white space
// or can begin inside a connector word, so the first match of the core gives
// the first match of the whole (the tests hold the two to each other).
std::optional<Match> DatePattern::search_core(std::string_view text, size_t from, size_t at) const {
  std::optional<Match> m = core->search(text, at);
  if (m) {
    if (const auto c = connector_before(text, m->start(), from)) m->groups[0].start = *c;
  }
  return m;
}

// The whole pattern stops where the core first stops, at the connector
// before it if any, unless the end of the text cuts a connector short
// earlier.
Probe DatePattern::probe_core(std::string_view text, size_t from, size_t at) const {
  Probe r = core->probe(text, at);
  size_t start = kNoPos;
  if (r.kind != Probe::Kind::None) {
    const size_t core_start = r.kind == Probe::Kind::Match ? r.match.start() : r.partial;
    start = connector_before(text, core_start, from).value_or(core_start);
  }
  if (const auto cut = connector_cut_short(text, from); cut && *cut < start) {
    r.kind = Probe::Kind::Partial;
    r.partial = *cut;
  } else if (r.kind == Probe::Kind::Match) {
    r.match.groups[0].start = start;
  } else if (r.kind == Probe::Kind::Partial) {
    r.partial = start;
  }
  return r;
}

const std::vector<DatePattern>& date_patterns() {
  static const std::vector<DatePattern> table = [] {
    std::vector<DatePattern> t;
    t.reserve(std::size(kEnglish) + std::size(kChinese));
    for (const Row& r : kEnglish) t.push_back(english_entry(r));
    for (const Row& r : kChinese)
      t.push_back(
          DatePattern{Pattern(fill(r.text)), r.not_followed_by, r.kind, false, takes_digits(r), r.needs, std::nullopt});
    for (const DatePattern& p : t) p.regex.require_nonempty_matches();
    return t;
  }();
  return table;
}

const NeedsTable& date_needs() {
  static const NeedsTable table = [] {
    std::vector<Needs> needs;
    for (const DatePattern& p : date_patterns()) needs.push_back(p.needs);
    return NeedsTable(needs, builtin_need_list());
  }();
  return table;
}

std::optional<uint8_t> weekday_of(std::string_view lower) {
  static const Stems stems = stems_of(kWeekdayNames);
  return look_up_stem(stems, lower);
}

std::optional<uint8_t> month_of(std::string_view lower) {
  static const Stems stems = stems_of(kMonthNames);
  return look_up_stem(stems, lower);
}

unsigned cjk_weekday_index(std::string_view c) {
  static constexpr std::string_view kDays[] = {"日", "一", "二", "三", "四", "五", "六"};
  for (unsigned i = 0; i < 7; ++i)
    if (kDays[i] == c) return i;
  return 0;
}

}  // namespace bx::quick
