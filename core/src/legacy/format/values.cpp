/*
 * Converts single JSON members into field values for the record tables and array readers. The
 * rules share one pattern: test the pointer, then the type, then the value, and return a default
 * or nothing when a test fails. Ids and titles differ in that they accept other JSON types and
 * turn them into text.
 */
#include "legacy/format/values.h"

#include <cmath>

#include "store/codec.h"
#include "store/number_text.h"

namespace bx::legacy {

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
  // The dereference relies on the is_number test above, so that test has to stay first.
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
  // Trimming just decides whether the text is blank; the spaces around other text are kept and
  // count toward the limit.
  if (store::trim_unicode_space(s).empty()) return std::nullopt;
  std::string out;
  size_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const size_t n = store::utf8_sequence_length(static_cast<unsigned char>(s[i]));
    // A four-byte UTF-8 sequence takes two UTF-16 units. With a limit of 40, 39 letters and an
    // emoji would need 41, so the emoji is replaced by U+FFFD; after 40 letters nothing is added.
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
  // The character before the name matters: "RRULE:FREQ=DAILY" and "INTERVAL=2;FREQ=DAILY" pass,
  // "XFREQ=DAILY" does not.
  const bool has_freq = s.starts_with("FREQ=") || s.find(";FREQ=") != std::string::npos ||
                        s.find(":FREQ=") != std::string::npos;
  if (!has_freq || store::utf16_length(s) > 1000) return std::nullopt;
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
