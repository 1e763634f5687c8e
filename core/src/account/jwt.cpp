/*
 * Cuts the payload out of a token and reads its subject; a step that fails, from a missing dot to
 * a non-text member, ends in nullopt, so the caller learns no reason.
 */
#include "account/jwt.h"

#include "account/base64url.h"
#include "json/scanner.h"

namespace bx::account {

std::optional<std::string> jwt_subject(std::string_view token) {
  const size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // For "h.e.s" first is 1 and second is 3, so the cut takes 3 - 1 - 1 = 1 character.
  auto payload = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  auto value = json::parse_value(*payload);
  if (!value) return std::nullopt;
  const json::Value* sub = value->find("sub");
  if (!sub || !sub->is_string()) return std::nullopt;
  return sub->as_string();
}

}  // namespace bx::account
