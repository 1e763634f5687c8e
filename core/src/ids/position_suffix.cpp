/*
 * Turns two bytes into two base-62 digits: 255 and 255 give "7C", values 7 and 12.
 */
#include "ids/position_suffix.h"

namespace bx::ids {

std::string format_position_suffix(uint8_t a, uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  return {kDigits[a % 62], kDigits[1 + b % 61]};
}

}  // namespace bx::ids
