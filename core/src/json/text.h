// Texts the reader and writer build from values: the shortest round-trip
// form of a double, the quoted debug form of a string, the escaped JSON form
// of a string, and the description of a value met where another was expected.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace bx::json {

// Shortest digits that read back as the same double; plain decimal for
// magnitudes in [1e-5, 1e16) with ".0" for whole numbers, exponent form
// ("1e16", "1.5e-7") otherwise; "-0.0" for negative zero. Non-finite values
// give "NaN", "inf" and "-inf".
void append_float(std::string& out, double d);
std::string format_float(double d);

// The string in double quotes with \" \\ \t \r \n \0 escaped and every other
// non-printable character (and combining mark) as \u{hex}.
void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

// The string as a JSON string literal: only the quotation mark, the reverse
// solidus and characters below U+0020 are escaped.
void append_json_string(std::string& out, std::string_view s);

// What a reader met, as its messages name it: "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "null",
// "sequence", "map".
std::string describe(const Value& v);

}  // namespace bx::json
