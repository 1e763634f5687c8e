#include "net/http_result.h"

#include "json/scanner.h"
#include "store/number_text.h"

namespace bx::net {

namespace {

// The first n characters of a UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;  // continuation byte
    if (count++ == n) break;
  }
  return s.substr(0, i);
}

}  // namespace

std::optional<HttpReply> decode_http_answer(const HttpAnswer& answer) {
  if (answer.kind == HttpAnswer::Kind::Failed) return std::nullopt;
  HttpReply reply{answer.status, answer.retry_after, {}};
  const std::string_view text = store::trim_unicode_space(answer.body);
  if (!text.empty())
    if (auto v = json::parse_answer(text)) reply.body = std::move(v).value();
  return reply;
}

std::string classify_failed_answer(const json::Value& body, uint16_t status) {
  if (const json::Value* e = body.find("error"); e && e->is_string())
    return std::string(first_chars(e->as_string(), 40));
  return status < 500 ? "network" : "unavailable";
}

}  // namespace bx::net
