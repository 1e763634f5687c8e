// Texts that commands carry: trimmed of Unicode White_Space at both ends
// before they are checked or stored; lengths count Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/number_text.h"

namespace bx::domain {

inline std::string trimmed(std::string_view s) { return std::string(store::trim_unicode_space(s)); }

// Scalar values of valid UTF-8: every byte that does not continue a sequence.
inline size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace bx::domain
