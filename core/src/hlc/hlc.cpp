/*
 * Moves a clock only forward: a tick makes it greater, and an observed text replaces it just when
 * later. Fixed-width hex keeps string order equal to stamp order while ms fits in 48 bits.
 */
#include "hlc/hlc.h"

#include "hlc/iso_time.h"

namespace bx::hlc {

Hlc tick(Hlc& clock, int64_t now) {
  const uint64_t n = now < 0 ? 0 : uint64_t(now);
  if (n > clock.ms)
    clock = {n, 0};
  else if (clock.counter == 0xFFFF)
    clock = {clock.ms + 1, 0};
  else
    ++clock.counter;
  return clock;
}

std::string fmt_hlc(Hlc h) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  uint64_t ms = h.ms;
  for (int i = 11; i >= 0; --i, ms >>= 4) s[size_t(i)] = kHex[ms & 15];
  unsigned c = h.counter;
  for (int i = 15; i >= 12; --i, c >>= 4) s[size_t(i)] = kHex[c & 15];
  return s;
}

std::string hlc_text(Hlc h) { return h.is_zero() ? std::string() : fmt_hlc(h); }

std::optional<Hlc> parse_hlc_text(std::string_view t) {
  if (t.size() != 16) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = unsigned(c - 'a' + 10);
    else
      return std::nullopt;
    v = v << 4 | d;
  }
  // Sixteen digits fill v exactly: the top 48 bits are ms, the low 16 the counter.
  return Hlc{v >> 16, uint16_t(v & 0xFFFF)};
}

void observe_hlc_text(Hlc& clock, std::string_view text) {
  if (auto h = parse_hlc_text(text)) {
    if (*h > clock) clock = *h;
    return;
  }
  if (auto t = parse_iso_time_ms(text)) {
    const uint64_t n = *t < 0 ? 0 : uint64_t(*t);
    // An equal ms keeps the counter: turning {1000, 7} into {1000, 0} would let earlier stamps be
    // issued again.
    if (n > clock.ms) clock = {n, 0};
  }
}

void observe_hlc_text_if_any(Hlc& clock, std::string_view text) {
  if (!text.empty()) observe_hlc_text(clock, text);
}

}  // namespace bx::hlc
