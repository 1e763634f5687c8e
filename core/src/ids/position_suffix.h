// The two-character suffix that keeps freshly computed ordering keys of two
// devices apart. The second character is never "0", so a key ending in the
// suffix stays a valid key (no trailing zero).
#pragma once

#include <cstdint>
#include <string>

namespace bx::ids {

// The ordering-key digit of value a mod 62, then the digit of 1 + (b mod 61).
std::string format_position_suffix(uint8_t a, uint8_t b);

}  // namespace bx::ids
