// How the older files' values are read: the way the older JavaScript
// application wrote them. Each rule takes a member (null pointer: missing)
// and never fails; a value of the wrong type takes the rule's default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace bx::legacy {

// JavaScript's String() of the member; "undefined" when it is missing.
std::string id_text(const json::Value* member);
// JavaScript's String() of the member; empty when it is missing or null.
std::string title_text(const json::Value* member);
// The member when it is a JSON string.
std::optional<std::string> plain_text(const json::Value* member);
// True only for the JSON value true.
bool flag(const json::Value* member);
// The member when it is a finite JSON number.
std::optional<double> finite_number(const json::Value* member);
// A finite number as milliseconds, truncated toward zero. Values beyond the
// signed 64-bit range saturate instead of overflowing.
std::optional<int64_t> time_ms(const json::Value* member);

// A non-blank string cut to at most `limit` UTF-16 code units (a cut inside
// a surrogate pair leaves U+FFFD); nothing for anything else.
std::optional<std::string> clip_js_text(const json::Value* member, size_t limit);

// A string holding "FREQ=" at its start or after ";" or ":", at most 1000
// UTF-16 code units long, unchanged; nothing for anything else.
std::optional<std::string> legacy_repeat_rule(const json::Value* member);

// Exactly ten ASCII characters shaped DDDD-DD-DD (the ranges are not checked).
bool is_date_shaped(std::string_view text);

}  // namespace bx::legacy
