// Hybrid logical clock stamps: the engine's time in milliseconds joined with
// a 16-bit counter, so stamps made on one device only grow and stamps of
// different devices compare sensibly. A stamp travels as 16 lowercase
// hexadecimal digits (12 for the milliseconds, 4 for the counter) whose byte
// order is the stamp order; the empty text stands for no stamp.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bx::hlc {

struct Hlc {
  uint64_t ms = 0;
  uint16_t counter = 0;
  bool is_zero() const { return ms == 0 && counter == 0; }
  friend auto operator<=>(const Hlc&, const Hlc&) = default;
};

// Moves the clock past its stamp at the time now (negative counts as 0) and
// returns the new stamp. A clock ahead of now keeps counting on its own ms.
Hlc tick(Hlc& clock, int64_t now);

// The 16-digit text (the low 48 bits of ms, then the counter).
std::string fmt_hlc(Hlc h);
// "" for the zero stamp, else fmt_hlc.
std::string hlc_text(Hlc h);
// A stamp from exactly 16 digits 0-9 / a-f; none for anything else.
std::optional<Hlc> parse_hlc_text(std::string_view text);

// Raises the clock to a stamp text greater than it, or to a time text later
// than its ms (with counter 0); anything else changes nothing.
void observe_hlc_text(Hlc& clock, std::string_view text);
// As observe_hlc_text; the empty text (no saved stamp) changes nothing.
void observe_hlc_text_if_any(Hlc& clock, std::string_view text);

}  // namespace bx::hlc
