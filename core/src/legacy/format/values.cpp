#include "legacy/format/values.h"

#include <cmath>

#include "store/codec.h"
#include "store/number_text.h"

namespace bx::legacy {

namespace {

// Length of the UTF-8 sequence led by byte c (1 for a stray byte).
size_t sequence_length(unsigned char c) {
  if (c >= 0xF0 && c <= 0xF4) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC2) return 2;
  return 1;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Whether a white-space character (ASCII or Unicode) starts at s[i].
bool space_at(std::string_view s, size_t i) {
  const std::string_view rest = s.substr(i);
  const std::string_view t = store::trim_unicode_space(rest);
  return t.empty() || t.data() != rest.data();
}

bool has_space(std::string_view s) {
  for (size_t i = 0; i < s.size(); i += sequence_length(static_cast<unsigned char>(s[i])))
    if (space_at(s, i)) return true;
  return false;
}

}  // namespace

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = sequence_length(static_cast<unsigned char>(text[i]));
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::string id_text(const json::Value* member) {
  return member ? store::js_string_of(*member) : std::string("undefined");
}

std::string title_text(const json::Value* member) {
  return member && !member->is_null() ? store::js_string_of(*member) : std::string();
}

std::optional<std::string> plain_text(const json::Value* member) {
  if (member && member->is_string()) return member->as_string();
  return std::nullopt;
}

bool flag(const json::Value* member) { return member && member->is_bool() && member->as_bool(); }

std::optional<double> finite_number(const json::Value* member) {
  if (!member || !member->is_number()) return std::nullopt;
  const double d = *member->get_f64();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<int64_t> time_ms(const json::Value* member) {
  if (!member) return std::nullopt;
  // Integers are taken exactly; a float goes through the saturating cut.
  if (auto i = member->get_i64()) return *i;
  const auto d = finite_number(member);
  if (!d) return std::nullopt;
  return store::saturating_trunc(*d);
}

std::optional<std::string> clip_js_text(const json::Value* member, size_t limit) {
  if (!member || !member->is_string()) return std::nullopt;
  const std::string& s = member->as_string();
  if (store::trim_unicode_space(s).empty()) return std::nullopt;
  std::string out;
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = sequence_length(static_cast<unsigned char>(s[i]));
    const size_t w = n == 4 ? 2 : 1;
    if (units + w > limit) {
      // Only the first half of a surrogate pair fits: JavaScript keeps a
      // lone surrogate, which becomes U+FFFD in UTF-8.
      if (units < limit) out += "\xEF\xBF\xBD";
      break;
    }
    out.append(s, i, n);
    units += w;
    i += n;
  }
  return out;
}

std::optional<std::string> legacy_repeat_rule(const json::Value* member) {
  if (!member || !member->is_string()) return std::nullopt;
  const std::string& s = member->as_string();
  const bool has_freq = s.starts_with("FREQ=") || s.find(";FREQ=") != std::string::npos ||
                        s.find(":FREQ=") != std::string::npos;
  if (!has_freq || utf16_length(s) > 1000) return std::nullopt;
  return s;
}

std::string normalize_link_url(const json::Value* member) {
  if (!member || !member->is_string()) return {};
  const std::string& s = member->as_string();
  size_t prefix = 0;
  if (s.size() >= 7 && ascii_iequals(std::string_view(s).substr(0, 7), "http://"))
    prefix = 7;
  else if (s.size() >= 8 && ascii_iequals(std::string_view(s).substr(0, 8), "https://"))
    prefix = 8;
  if (prefix == 0 || s.size() == prefix) return {};
  if (has_space(std::string_view(s).substr(prefix))) return {};
  if (utf16_length(s) > 2000) return {};
  return s;
}

bool is_date_shaped(std::string_view t) {
  if (t.size() != 10) return false;
  for (size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? t[i] != '-' : (t[i] < '0' || t[i] > '9')) return false;
  }
  return true;
}

}  // namespace bx::legacy
