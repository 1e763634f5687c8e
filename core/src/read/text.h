// Text helpers of the read side: Unicode lower-casing for sort keys, white
// space, character prefixes and the lenient number readings of stored values.
#pragma once

#include "json/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace bx::read {

// Full Unicode lower-case mapping (root locale, final sigma included); ASCII
// texts take a byte loop.

using json::lower_case;

// Whether the valid UTF-8 text holds a character with the Unicode White_Space
// property.
bool has_white_space(std::string_view text);

// Only Unicode White_Space, or nothing.
bool is_blank(std::string_view text);

using json::prefix_chars;

// A JSON number as milliseconds: integers as they are (unsigned ones beyond
// the signed range saturate), floats truncated toward zero; none for any
// other value.
std::optional<int64_t> number_as_i64(const json::Value& v);

}  // namespace bx::read
