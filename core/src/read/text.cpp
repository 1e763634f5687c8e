/*
 * Scans UTF-8 text for white space and reads stored JSON numbers as signed 64-bit integers,
 * clamping rather than wrapping.
 */
#include "read/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <climits>
#include <limits>

#include "store/number_text.h"

namespace bx::read {

bool has_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t n = int64_t(text.size());
  for (int64_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      const uint8_t c = s[i++];
      if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT yields a negative c for an ill-formed sequence, which is passed over as not being
    // white space.
    if (c >= 0 && u_isUWhiteSpace(c)) return true;
  }
  return false;
}

bool is_blank(std::string_view text) { return store::trim_unicode_space(text).empty(); }

std::optional<int64_t> number_as_i64(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Int: return v.as_int();
    case json::Kind::UInt:
      // Compared as unsigned before any cast: 2^63 cast first would turn negative instead of
      // becoming the signed maximum.
      return v.as_uint() > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : int64_t(v.as_uint());
    case json::Kind::Double: return store::saturating_trunc(v.as_double());
    default: return std::nullopt;
  }
}

}  // namespace bx::read
