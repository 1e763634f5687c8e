/*
 * Compiles a fixed table of patterns once per process and hands them out by enumerator, along with
 * what their matches must contain. The Builtins constructor fills in shared pieces through
 * assemble_pattern and keeps patterns and needs in table order, so a row's position is its lookup
 * key. Character classes beyond ASCII search a one-character string through one_char, which
 * remembers recent answers per thread. White space and numbers are answered without a pattern.
 */
#include "quick/text/builtin.h"

#include <array>
#include <vector>

#include <unicode/uchar.h>

#include "quick/text/chars.h"
#include "quick/text/utf8.h"

namespace bx::quick {

namespace {

// Shared pieces: a run of Arabic digits and Chinese numerals, and the Chinese
// periods of the day.
constexpr std::string_view kNumeralRun = "[0-9零〇一二两兩三四五六七八九十百千萬万]+";
// kPeriodTexts holds the same words with the class [今明][早晚夜] written out as its six combinations.
// A period added to one belongs in the other too, or the needs would no longer describe every
// match.
constexpr std::string_view kDayPeriod = "凌晨|早上|早晨|上午|中午|下午|傍晚|晚上|[今明][早晚夜]";
constexpr std::string_view kPeriodTexts = "凌晨|早上|早晨|上午|中午|下午|傍晚|晚上|今早|今晚|今夜|明早|明晚|明夜";

struct Entry {
  Builtin which;
  std::string_view text;
  Needs needs;
};

// In the order of the enumeration.
const Entry kEntries[] = {
    {Builtin::latin_word_char, R"(^[\p{Script=Latin}\p{N}#@_]$)", {}},
    {Builtin::word_or_colon_char, R"(^[\p{L}\p{N}:@#_]$)", {}},
    {Builtin::tag_start, "(?:^|[(\\[{\"'“‘])#", {{"#"}}},
    {Builtin::email_like, R"([^\s@]+@[^\s@]+)", {{"@"}}},
    {Builtin::domain_end, R"((?i)(?:www\.|(?:[\p{L}\p{N}-]+\.)+[a-z][a-z0-9-]+)$)", {{"."}}},
    {Builtin::url_scheme, R"((?i)[a-z][a-z0-9+.-]*://)", {{"://"}}},
    {Builtin::han_char, R"(^\p{Script=Han}$)", {}},
    {Builtin::letter_char, R"(^\p{L}$)", {}},
    {Builtin::clock_connector, R"((?i)^\s*(?:,\s*)?(?:(?:at|on|by)\s+|的\s*)?$)", {}},
    {Builtin::cjk_numeral, "^([零〇一二两兩三四五六七八九])?(十)?([一二三四五六七八九])?$", {}},
    {Builtin::word_char, R"(^[\p{L}\p{N}#@_]$)", {}},
    {Builtin::date_connector_prefix, R"((?i)^(?:on|by|due)\s+)", {}},
    {Builtin::meaningful_char, R"([\p{L}\p{N}\p{S}])", {}},
    {Builtin::in_hours_minutes,
     R"((?i)in\s+([0-9]+(?:\.[0-9]+)?|an?|one|two|three|four|five|six|seven|eight|nine|ten)\s+(hours?|minutes?))",
     {{"in", "hour|minute"}, "in"}},
    {Builtin::cjk_in_hours_minutes,
     R"((?:再[过過]\s*({numerals})\s*[个個]?(小[时時]|分[钟鐘])|({numerals})\s*[个個]?(小[时時]|分[钟鐘])以?[后後]))",
     {{"小时|小時|分钟|分鐘"}}},
    {Builtin::numeral_start, "^[0-9零〇一二两兩三四五六七八九十百千萬万半分]", {}},
    {Builtin::cjk_period_colon_time, R"(({periods})\s*([0-9]+):([0-9]+))",
     {{":", kPeriodTexts}}},
    {Builtin::cjk_point_time, R"((?:({periods})\s*)?({numerals})\s*[点點](?:(半)|\s*({numerals})\s*分)?)", {{"点|點"}}},
    {Builtin::evening_words, R"((?i)noon|this\s+evening|tonight|今晚)", {{"noon|evening|tonight|今晚"}, "noon|this|tonight|今晚"}},
    {Builtin::clock_time, R"((?i)(?:(at)\s+)?([0-9]+)(?::([0-9]+))?(?:\s*(a\.m\.?|p\.m\.?|am|pm))?)",
     {{"0|1|2|3|4|5|6|7|8|9"}}},
    {Builtin::connector_only, R"((?i)^(?:on|by|due)\s+$)", {}},
    {Builtin::every_day, R"((?i)every\s+day)", {{"every", "day"}}},
};
constexpr size_t kCount = sizeof kEntries / sizeof kEntries[0];

// The patterns whose matches are searched for one after the other through a
// text, stepping from each match's end.
constexpr Builtin kSearchedThrough[] = {Builtin::cjk_point_time, Builtin::cjk_period_colon_time, Builtin::clock_time,
                                        Builtin::evening_words,  Builtin::every_day,             Builtin::in_hours_minutes,
                                        Builtin::cjk_in_hours_minutes};

struct Builtins {
  std::vector<Pattern> patterns;
  std::vector<Needs> needs;

  Builtins() {
    patterns.reserve(kCount);
    for (const Entry& e : kEntries) needs.push_back(e.needs);
    for (size_t i = 0; i < kCount; ++i) {
      patterns.emplace_back(assemble_pattern(kEntries[i].text, {{"numerals", kNumeralRun}, {"periods", kDayPeriod}}));
    }
    // An empty match ends where it began, so a search that steps from each match's end would not
    // advance past it.
    for (Builtin b : kSearchedThrough) patterns[size_t(b)].require_nonempty_matches();
  }
};

// The first call runs the constructor and concurrent callers wait for it. Nothing changes the
// vectors afterwards, so references handed out by builtin stay valid.
const Builtins& builtins() {
  static const Builtins b;
  return b;
}

// The answer of a one-character pattern for a character beyond ASCII.
bool one_char(Builtin which, char32_t c) {
  const Builtins& b = builtins();
  // A line asks about the same few characters again and again (a Chinese
  // one above all), so each thread keeps recent answers, a slot per
  // character's low bits; no slot holds a character below 128.
  struct Slot {
    // Zero marks an empty slot. Callers must therefore keep ASCII out: a c of 0 would match an
    // empty slot and be answered false without a search.
    char32_t c = 0;
    bool answer = false;
  };
  thread_local std::array<std::array<Slot, 32>, std::size(kEntries)> recent;
  // 今 (U+4ECA) and U+4EEA both have low bits 10 and share a slot, so each evicts the other. That
  // costs a new search but never a wrong answer, because the whole character is compared.
  Slot& slot = recent[size_t(which)][size_t(c & 31)];
  if (slot.c == c) return slot.answer;
  std::string s;
  append_utf8(s, c);
  slot = {c, b.patterns[size_t(which)].found_in(s)};
  return slot.answer;
}

}  // namespace

// Ties the table's length to the enumeration, provided every_day stays the last enumerator. It
// compares the count, not the order of the rows.
static_assert(sizeof kEntries / sizeof kEntries[0] == size_t(Builtin::every_day) + 1);

const Pattern& builtin(Builtin which) { return builtins().patterns[size_t(which)]; }
const std::vector<Needs>& builtin_need_list() { return builtins().needs; }

// Works in one pass and does not rescan inserted pieces. A brace with no matching name or no
// closing partner is copied like any other character, which is how {1,3} survives.
std::string assemble_pattern(std::string_view text,
                             std::initializer_list<std::pair<std::string_view, std::string_view>> pieces) {
  std::string out;
  out.reserve(text.size() + 64);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const size_t close = text.find('}', i);
      if (close != std::string_view::npos) {
        const std::string_view name = text.substr(i + 1, close - i - 1);
        bool replaced = false;
        for (auto& [key, piece] : pieces) {
          if (key == name) {
            // The piece goes in without a group of its own. One with top-level alternatives, such
            // as the day periods, needs parentheses around its placeholder in the pattern text.
            out += piece;
            replaced = true;
            break;
          }
        }
        if (replaced) {
          // Leaves i on the closing brace, and the loop's increment steps past it. In
          // "({periods})" i goes from 1 to 9 and copying resumes at the final parenthesis.
          i = close;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

bool is_latin_word_char_beyond_ascii(char32_t c) { return one_char(Builtin::latin_word_char, c); }
bool is_letter_beyond_ascii(char32_t c) { return one_char(Builtin::letter_char, c); }
bool is_word_char_beyond_ascii(char32_t c) { return one_char(Builtin::word_char, c); }
bool is_word_or_colon_char_beyond_ascii(char32_t c) { return one_char(Builtin::word_or_colon_char, c); }
// Unlike its neighbours this is called with ASCII too, so it turns those characters away before
// they reach the slots.
bool is_han_char(char32_t c) { return c >= 0x80 && one_char(Builtin::han_char, c); }
bool is_meaningful_char_beyond_ascii(char32_t c) { return one_char(Builtin::meaningful_char, c); }

bool is_non_ascii_white_space(char32_t c) {
  // The White_Space characters above ASCII (a property stable since Unicode
  // 6.3); the common case, a letter or a Han character, costs two compares.
  if (c < 0x85 || (c > 0xA0 && c < 0x1680) || c > 0x3000) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The run stops at U+200A, so the zero-width space U+200B does not separate words.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Goes by general category, not by meaning: 三 is a letter in Unicode and gives false, while 〇 is a
// letter number and gives true.
bool is_numeric(char32_t c) {
  if (c < 128) return is_ascii_digit(c);
  switch (u_charType(UChar32(c))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace bx::quick
