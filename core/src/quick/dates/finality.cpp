#include "quick/dates/finality.h"

#include <algorithm>
#include <array>

#include "days/day.h"
#include "quick/text/boundary.h"
#include "quick/text/chars.h"
#include "quick/text/utf8.h"
#include "quick/text/words.h"

namespace bx::quick {

namespace {

// What may follow a date: digits and the characters that continue Chinese dates.
constexpr std::string_view kDigits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
constexpr std::string_view kChineseContinuations[] = {"一", "二", "三", "四", "五", "六",
                                                      "日", "天", "后", "号", "月", "周"};

// English words, besides the weekday and month names, whose endings are tried.
constexpr std::string_view kCompletionWords[] = {"today", "tonight", "tomorrow", "tmrw", "week", "weekend", "weeks",
                                                 "month", "day",   "days",    "after",    "next", "this"};

std::vector<std::string> normalized(const std::vector<std::string>& phrases) {
  std::vector<std::string> out;
  out.reserve(phrases.size());
  for (const std::string& p : phrases) out.push_back(normalize_phrase(p));
  return out;
}

std::optional<DateMatch> first_new(std::vector<DateMatch>& matches, const std::vector<std::string>& kept) {
  for (DateMatch& m : matches) {
    if (m.ambiguous) continue;
    if (!kept.empty() && std::find(kept.begin(), kept.end(), normalize_phrase(m.phrase)) != kept.end()) continue;
    return std::move(m);
  }
  return std::nullopt;
}

// `ctx` is the boundary context of the text the hits are of.
std::optional<DateMatch> first_new_in(const BoundaryContext& ctx, const std::vector<DateScan::Hit>& hits,
                                      int64_t today, const std::vector<std::string>& kept) {
  // Kept per thread so that its room is reused from call to call.
  thread_local std::vector<DateMatch> matches;
  resolve_dates(matches, ctx.text, hits, today, 1, false, boundary_filter(ctx));
  return first_new(matches, kept);
}

// The longest end of the key made of letters and numbers, lower-cased, and
// whether it holds letters only.
std::pair<std::string, bool> tail_of(std::string_view key) {
  size_t start = key.size();
  bool letters_only = true;
  while (start > 0) {
    const size_t p = prev_char_start(key, start);
    const char32_t c = decode_at(key, p);
    const bool letter = is_letter(c);
    if (!letter && !is_numeric(c)) break;
    letters_only &= letter;
    start = p;
  }
  return {std::string(Lowered(key.substr(start)).view()), letters_only};
}

// The words whose endings are tried, by their first letter: the weekday
// names, the month names and the other words, each list in that order.
const std::array<std::vector<std::string_view>, 26>& words_by_first_letter() {
  static const auto table = [] {
    std::array<std::vector<std::string_view>, 26> t;
    const auto add = [&](std::string_view w) { t[size_t(w[0] - 'a')].push_back(w); };
    for (const NamedValue& row : kWeekdayNames) add(row.name);
    for (const NamedValue& row : kMonthNames) add(row.name);
    for (std::string_view w : kCompletionWords) add(w);
    return t;
  }();
  return table;
}

}  // namespace

std::optional<DateMatch> first_new_date(std::string_view text, std::string_view today,
                                        const std::vector<std::string>& kept_phrases) {
  const auto t = days::parse_day(today);
  if (!t) return std::nullopt;
  return first_new_in(boundary_context(text), scan_dates(text).hits, *t, normalized(kept_phrases));
}

bool date_chip_is_final(std::string_view text, std::string_view key, size_t end, std::string_view today,
                        const std::vector<std::string>& kept_phrases, const DateScan* scan) {
  if (end < text.size()) {
    if (key.empty() || !is_ascii_digit(char32_t(key.back()))) return true;
    return text[end] != ',';  // "May 15," may still get its year
  }

  // Each continuation is tried against the scan of the text: only entries
  // whose search ran into its end, or whose needs the continuation completes,
  // are searched again, and a date is resolved only when a match reaches
  // across the end.
  if (!scan) {
    const DateScan own = scan_dates(text);
    return date_chip_is_final(text, key, end, today, kept_phrases, &own);
  }
  if (text.empty()) return true;
  const auto today_n = days::parse_day(today);
  if (!today_n) return true;  // no date at all
  // A match across the end holds the last character, so the continuations
  // of the other half of the table need no try.
  const char32_t last = decode_at(text, prev_char_start(text, text.size()));
  const bool english_may_grow = in_english_alphabet(last), chinese_may_grow = in_chinese_alphabet(last);

  const std::vector<std::string> kept = normalized(kept_phrases);
  const size_t length = text.size();
  // The text and a continuation; the text is non-empty, so the first digit
  // is always tried.
  thread_local std::string longer;  // its room reused from call to call
  longer.reserve(length + 8);       // the longest continuation: "eptember"
  longer.assign(text);
  // The patterns take every ASCII digit alike, so whether a match can reach
  // across the end is the same for all ten, and so are the hits of the text
  // with a digit appended: only the days read from them differ. The digits
  // are tried before any other continuation.
  std::optional<bool> digits_reach;
  thread_local std::vector<DateScan::Hit> hits;  // its room reused from call to call
  // Whether the text followed by `c` has a new date across the end.
  const auto grows_with = [&](std::string_view c) {
    const bool digit = is_ascii_digit(static_cast<unsigned char>(c[0]));
    longer.resize(length);
    longer += c;
    if (digit) {
      if (!digits_reach) digits_reach = extend_across(*scan, longer, hits);
      if (!*digits_reach) return false;
    } else if (!extend_across(*scan, longer, hits)) {
      return false;
    }
    // No continuation adds a character of a protected word.
    const auto m = first_new_in(BoundaryContext{longer, scan->may_protect}, hits, *today_n, kept);
    return m && m->start < length && length < m->end;
  };

  // The digits first, none once they are known not to reach across; then,
  // when the Chinese half of the table may grow, its continuations.
  for (std::string_view c : kDigits) {
    if (grows_with(c)) return false;
    if (digits_reach == false) break;
  }
  if (chinese_may_grow)
    for (std::string_view c : kChineseContinuations)
      if (grows_with(c)) return false;
  const auto tail_and_kind = tail_of(key);
  const std::string_view tail = tail_and_kind.first;
  if (tail.empty() || !tail_and_kind.second || !english_may_grow) return true;
  // The endings of the words that begin with the tail (all lower-case
  // ASCII words, so only a tail that begins with such a letter has any).
  if (tail[0] < 'a' || tail[0] > 'z') return true;
  for (std::string_view word : words_by_first_letter()[size_t(tail[0] - 'a')])
    if (word.size() > tail.size() && word.substr(0, tail.size()) == tail && grows_with(word.substr(tail.size())))
      return false;
  return true;
}

}  // namespace bx::quick
