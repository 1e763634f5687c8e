// Pattern: one compiled regular expression of quick add, in the dialect the
// recognisers are written for: Unicode classes and scripts, Unicode
// case-insensitive matching under "(?i)", \s and \S as Unicode White_Space,
// leftmost-first alternation, and ^ and $ only at the ends of the searched
// text. Built once per process (patterns are never compiled per call),
// shared read-only between threads; each thread searches with its own
// scratch memory and a match limit, so no text makes a search run away.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

struct pcre2_real_code_8;

namespace bx::quick {

inline constexpr size_t kNoPos = size_t(-1);

// A byte span [start, end) of the searched text.
struct Span {
  size_t start = kNoPos;
  size_t end = kNoPos;
  bool found() const { return start != kNoPos; }
  size_t size() const { return end - start; }
};

// A match: group 0 is the whole match; an unset group is not found().
struct Match {
  static constexpr size_t kGroups = 5;
  std::array<Span, kGroups> groups;
  size_t start() const { return groups[0].start; }
  size_t end() const { return groups[0].end; }
  const Span& operator[](size_t i) const { return groups[i]; }
  // The text of group i, or the empty text when it did not take part.
  std::string_view text(std::string_view subject, size_t i) const {
    return groups[i].found() ? subject.substr(groups[i].start, groups[i].size()) : std::string_view();
  }
};

// What a search that may stop at the end of the text found.
struct Probe {
  enum class Kind { None, Match, Partial } kind = Kind::None;
  Match match;         // Match
  size_t partial = 0;  // Partial: where the unfinished match began
};

class Pattern {
 public:
  // Compiles `text`; a text that does not compile is a defect of the build and
  // stops the process ("a valid built-in pattern").
  explicit Pattern(std::string_view text);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  Pattern(Pattern&& o) noexcept : code_(o.code_), jit_(o.jit_) { o.code_ = nullptr; }

  // The first match that starts at or after `from`. The subject must be
  // well-formed UTF-8 and `from` a character boundary.
  std::optional<Match> search(std::string_view subject, size_t from = 0) const;
  // Whether there is any match.
  bool found_in(std::string_view subject) const;
  // Whether a match starts exactly at `at` (a character boundary).
  bool found_at(std::string_view subject, size_t at) const;
  // Stops the process unless every match holds at least one character
  // (searches then step from one match's end to the next).
  void require_nonempty_matches() const;
  // Like search, but reports a match that the end of the subject cut short
  // (one that more text could complete or replace) before any later one.
  Probe probe(std::string_view subject, size_t from = 0) const;

 private:
  int run(std::string_view subject, size_t from, unsigned options) const;
  pcre2_real_code_8* code_;
  bool jit_ = false;
};

}  // namespace bx::quick
