#include "quick/text/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace bx::quick {

namespace {

// Enough for the longest legitimate search of a one-line text many times
// over; a search that needs more gives up as "no match".
constexpr uint32_t kMatchLimit = 200000;
constexpr size_t kJitStackMax = 1 << 20;

// PCRE2's \s under UCP also takes a few characters that are not White_Space
// (U+180E), so the two shorthands are spelled out as the property.
std::string dialect(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char c = text[++i];
      if (c == 's') {
        out += "\\p{White_Space}";
      } else if (c == 'S') {
        out += "\\P{White_Space}";
      } else {
        out += '\\';
        out += c;
      }
    } else {
      out += text[i];
    }
  }
  return out;
}

// Per-thread search memory: match data for every group of every pattern, a
// match context with the limit, and a JIT stack.
struct Scratch {
  pcre2_match_data* data = pcre2_match_data_create(Match::kGroups, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
  const PCRE2_SIZE* ovector = nullptr;  // data's offsets, which stay where they are
  Scratch() {
    if (!data || !context) {
      std::fputs("quick add: out of memory for pattern scratch\n", stderr);
      std::abort();
    }
    ovector = pcre2_get_ovector_pointer(data);
    pcre2_set_match_limit(context, kMatchLimit);
    if (stack) pcre2_jit_stack_assign(context, nullptr, stack);
  }
  ~Scratch() {
    pcre2_jit_stack_free(stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(data);
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

Match read_match(const PCRE2_SIZE* ov, int rc) {
  Match m;
  const size_t n = rc > 0 ? std::min(size_t(rc), Match::kGroups) : Match::kGroups;
  for (size_t i = 0; i < n; ++i)
    if (ov[2 * i] != PCRE2_UNSET) m.groups[i] = {size_t(ov[2 * i]), size_t(ov[2 * i + 1])};
  return m;
}

}  // namespace

Pattern::Pattern(std::string_view text) {
  const std::string source = dialect(text);
  int error = 0;
  PCRE2_SIZE offset = 0;
  code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                        PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  uint32_t groups = 0;
  if (code_) pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &groups);
  if (!code_ || groups >= Match::kGroups) {
    PCRE2_UCHAR message[256] = {};
    pcre2_get_error_message(error, message, sizeof message);
    std::fprintf(stderr, "a valid built-in pattern: %s at %zu in %s\n",
                 reinterpret_cast<const char*>(message), size_t(offset), source.c_str());
    std::abort();
  }
  // Without JIT (an unsupported platform) the interpreter serves, slower.
  jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD) == 0;
}

void Pattern::require_nonempty_matches() const {
  uint32_t min = 0;
  pcre2_pattern_info(code_, PCRE2_INFO_MINLENGTH, &min);
  if (min == 0) {
    std::fputs("a valid built-in pattern: one that can match the empty text\n", stderr);
    std::abort();
  }
}

Pattern::~Pattern() { pcre2_code_free(code_); }

int Pattern::run(std::string_view subject, size_t from, unsigned options) const {
  Scratch& s = scratch();
  const auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // The subject is well-formed UTF-8 and `from` a character boundary, so the
  // JIT code can be entered directly, without pcre2_match's checks. It cannot
  // anchor a search at its start; the interpreter does that.
  if (jit_ && !(options & PCRE2_ANCHORED))
    return pcre2_jit_match(code_, text, subject.size(), from, options, s.data, s.context);
  return pcre2_match(code_, text, subject.size(), from, options | PCRE2_NO_UTF_CHECK, s.data, s.context);
}

std::optional<Match> Pattern::search(std::string_view subject, size_t from) const {
  if (from > subject.size()) return std::nullopt;
  const int rc = run(subject, from, 0);
  if (rc < 0) return std::nullopt;  // no match, or the limit was reached
  return read_match(scratch().ovector, rc);
}

bool Pattern::found_in(std::string_view subject) const { return run(subject, 0, 0) >= 0; }

bool Pattern::found_at(std::string_view subject, size_t at) const {
  return at <= subject.size() && run(subject, at, PCRE2_ANCHORED) >= 0;
}

Probe Pattern::probe(std::string_view subject, size_t from) const {
  Probe p;
  if (from > subject.size()) return p;
  const int rc = run(subject, from, PCRE2_PARTIAL_HARD);
  if (rc == PCRE2_ERROR_PARTIAL) {
    p.kind = Probe::Kind::Partial;
    p.partial = size_t(scratch().ovector[0]);
  } else if (rc >= 0) {
    p.kind = Probe::Kind::Match;
    p.match = read_match(scratch().ovector, rc);
  } else if (rc != PCRE2_ERROR_NOMATCH) {
    // A search that gave up proves nothing: anything from `from` on may grow.
    p.kind = Probe::Kind::Partial;
    p.partial = from;
  }
  return p;
}

}  // namespace bx::quick
