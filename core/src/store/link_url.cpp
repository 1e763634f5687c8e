/*
 * Decides whether a text is an acceptable link address, and returns it unchanged or as the empty
 * text.
 */
#include "store/link_url.h"

#include "store/number_text.h"

namespace bx::store {

bool is_link_url(std::string_view text) {
  // Only ASCII letters are lowered, and only for the scheme test.
  char head[8] = {};
  for (size_t i = 0; i < sizeof head && i < text.size(); ++i)
    head[i] = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
  const std::string_view lower(head, text.size() < sizeof head ? text.size() : sizeof head);
  size_t prefix = 0;
  if (text.size() > 7 && lower == "https://")
    prefix = 8;
  else if (lower.starts_with("http://"))
    prefix = 7;
  if (prefix == 0 || text.size() == prefix) return false;
  if (has_unicode_space(text.substr(prefix))) return false;
  return utf16_length(text) <= kLinkUrlMaxUtf16;
}

std::string normalize_link_url(const json::Value* value) {
  if (!value || !value->is_string() || !is_link_url(value->as_string())) return {};
  return value->as_string();
}

}  // namespace bx::store
