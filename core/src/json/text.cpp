/*
 * Turns doubles, strings, request failures and whole values into the text used in messages and in
 * written JSON. The append functions add to the caller's string, and the functions returning a
 * string wrap them or build on them; describe uses the same float and quoting code, so a value
 * looks alike wherever it is named. Debug quoting decodes UTF-8 one sequence at a time and asks
 * ICU which characters can be shown. No state is kept between calls.
 */
#include "json/text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <climits>

#include <charconv>
#include <cmath>
#include <cstring>

namespace bx::json {

// std::to_chars without a precision picks the shortest digits that round-trip; the rest only
// places the decimal point. For 123.456 the buffer is "1.23456e+02", so digits is "123456", len 6,
// k = 2 - 5 = -3 and kk = 3, which puts the point after three digits.
void append_float(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  // signbit also sees the sign of -0.0, which a comparison with zero would miss. From here on only
  // the magnitude matters.
  if (std::signbit(d)) out.push_back('-');
  d = std::fabs(d);
  if (std::isinf(d)) {
    out += "inf";
    return;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // buf holds "D[.DDD]e[+-]XX".
  char digits[32];
  int len = 0;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[len++] = *p;
  int exp10 = 0;
  // std::from_chars doesn't accept a leading plus, so it is stepped over; a minus is left for it
  // to read.
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exp10);
  const int k = exp10 - (len - 1);  // value = digits * 10^k
  const int kk = len + k;           // position of the decimal point
  // Whole numbers: 1000.0 has digits "1" and k = 3, giving "1", "000" and ".0". 1e16 has kk = 17
  // and falls through to the exponent form.
  if (k >= 0 && kk <= 16) {
    out.append(digits, size_t(len));
    out.append(size_t(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, size_t(kk));
    out.push_back('.');
    out.append(digits + kk, size_t(len - kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.001 has digits "1" and kk = -2, so two zeros follow the point. 1e-5 has kk = -4 and still
    // lands here; 1e-6 has kk = -5 and doesn't.
    out += "0.";
    out.append(size_t(-kk), '0');
    out.append(digits, size_t(len));
  } else {
    out.push_back(digits[0]);
    if (len > 1) {
      out.push_back('.');
      out.append(digits + 1, size_t(len - 1));
    }
    out.push_back('e');
    char eb[16];
    // The exponent belongs to the point after the first digit, hence kk - 1. std::to_chars writes
    // no plus sign, so the result is "1e16".
    auto er = std::to_chars(eb, eb + sizeof eb, kk - 1);
    out.append(eb, er.ptr);
  }
}

std::string format_float(double d) {
  std::string s;
  append_float(s, d);
  return s;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; an invalid one decodes as U+FFFD.
char32_t decode_utf8(std::string_view s, size_t& i, bool& valid) {
  const size_t n = utf8_sequence_at(s, i, valid);
  const auto b0 = static_cast<unsigned char>(s[i]);
  char32_t c = 0xFFFD;
  if (valid) {
    // The mask drops the length bits of the lead byte: for n = 2 it is 0x1F, so C3 A9 gives (3 <<
    // 6) | 0x29 = 0xE9.
    c = n == 1 ? b0 : char32_t(b0 & (0xFF >> (n + 1)));
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  }
  i += n;
  return c;
}

bool printable(char32_t c) {
  // The plain space is itself a space separator, so it must be accepted before the switch refuses
  // that category.
  if (c == U' ') return true;
  switch (u_charType(UChar32(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    const size_t start = i;
    bool valid;
    const char32_t c = decode_utf8(s, i, valid);
    // Each `continue` goes on with the outer loop; only characters without a short escape reach
    // the checks below.
    switch (c) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    // ASCII is settled by range without asking ICU. Grapheme extenders are escaped because they
    // would otherwise join the character or quote before them.
    if (c < 0x80 ? (c >= 0x20 && c < 0x7F)
                 : (!u_hasBinaryProperty(UChar32(c), UCHAR_GRAPHEME_EXTEND) && printable(c))) {
      // Invalid bytes arrive here as U+FFFD. They are written as an escape, while a real U+FFFD in
      // the text is copied, so the two stay distinct.
      if (!valid) {
        out += "\\u{fffd}";
      } else {
        out.append(s.substr(start, i - start));
      }
      continue;
    }
    char hex[16];
    auto r = std::to_chars(hex, hex + sizeof hex, uint32_t(c), 16);
    out += "\\u{";
    out.append(hex, r.ptr);
    out.push_back('}');
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view s) {
  std::string out;
  append_debug_quoted(out, s);
  return out;
}

std::string debug_text(const DomainError& e) {
  std::string s(domain_error_name(e.kind));
  if (domain_error_carries_text(e.kind)) {
    s.push_back('(');
    append_debug_quoted(s, e.text);
    s.push_back(')');
  }
  return s;
}

void append_json_string(std::string& out, std::string_view s) {
  // Gives the string the two put overloads that put_json_string expects; it holds a reference, so
  // the output goes straight into `out`.
  struct Sink {
    std::string& s;
    void put(char c) { s.push_back(c); }
    void put(const char* p, size_t n) { s.append(p, n); }
  } sink{out};
  put_json_string(sink, s);
}

std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (unsigned char c : text) ascii &= c < 0x80;
  // ICU takes lengths as int32_t, so longer text also goes this way, where only A to Z change.
  if (ascii || text.size() > size_t(INT32_MAX)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
  }
  std::string out;
  icu::StringByteSink<std::string> sink(&out, int32_t(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), int32_t(text.size())), sink, nullptr, status);
  // If ICU reports a failure, the caller gets the text unchanged.
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string describe(const Value& v) {
  std::string s;
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::Double:
      s = "floating point `";
      append_float(s, v.as_double());
      s.push_back('`');
      return s;
    case Kind::String:
      s = "string ";
      append_debug_quoted(s, v.as_string());
      return s;
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return s;
}

// The length of each character comes from its lead byte alone, which is why the text must be valid
// UTF-8. An n beyond the end gives the whole text.
std::string_view prefix_chars(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < text.size() && count < n; ++count) {
    const auto b = static_cast<unsigned char>(text[i]);
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  return text.substr(0, i < text.size() ? i : text.size());
}

}  // namespace bx::json
