// The built-in patterns of quick add, outside the date table: the texts of
// the single-character classes, the protected-span tests, the connectors and
// the clock phrases. All are compiled together the first time any is asked
// for (thread-safe) and kept for the life of the process. The connectors,
// the clock time and "every day" are simple enough to be read by hand where
// they are used, faster than a search; their patterns stay here as what the
// tests hold those readings to (and their needs still tell where to look).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quick/text/needs.h"
#include "quick/text/pattern.h"

namespace bx::quick {

enum class Builtin : uint8_t {
  latin_word_char,        // one character: Latin letter, number, # @ _
  word_or_colon_char,     // one character: letter, number, : @ # _
  tag_start,              // a '#' at the start or after an opening bracket or quote
  email_like,             // text@text without white space
  domain_end,             // ends in "www." or in labels and a top-level label
  url_scheme,             // scheme://
  han_char,               // one Han character
  letter_char,            // one letter
  clock_connector,        // only white space, a comma, at/on/by or 的
  cjk_numeral,            // a Chinese numeral of at most two places
  word_char,              // one character: letter, number, # @ _
  date_connector_prefix,  // on/by/due and white space at the start
  meaningful_char,        // a letter, number or symbol
  in_hours_minutes,       // in N hours / minutes
  cjk_in_hours_minutes,   // 再过N小时, N分钟后
  numeral_start,          // a digit, numeral, 半 or 分 at the start
  cjk_period_colon_time,  // 下午3:05
  cjk_point_time,         // 下午三点半, 3点20分
  evening_words,          // noon, this evening, tonight, 今晚
  clock_time,             // at 5, 5pm, 17:30, 5 p.m.
  connector_only,         // exactly on/by/due and white space
  every_day,              // every day
};

const Pattern& builtin(Builtin which);
// What the matches of each built-in pattern contain (entry i is Builtin i;
// nothing for the anchored tests).
const std::vector<Needs>& builtin_need_list();

// A pattern text with each "{name}" replaced by its piece (names are words,
// so quantifiers like {1,3} and classes like \p{N} stay as they are).
std::string assemble_pattern(std::string_view text,
                             std::initializer_list<std::pair<std::string_view, std::string_view>> pieces);

}  // namespace bx::quick
