/*
 * Turns the host's raw answer into a reply with a parsed body, and picks the error code for an
 * unsuccessful one.
 */
#include "net/http_result.h"

#include "json/scanner.h"
#include "net/answer_bounds.h"
#include "store/number_text.h"

namespace bx::net {

std::optional<HttpReply> decode_http_answer(const HttpAnswer& answer) {
  if (answer.kind == HttpAnswer::Kind::Failed) return std::nullopt;
  HttpReply reply{answer.status, answer.retry_after, {}};
  const std::string_view text = store::trim_unicode_space(answer.body);
  // A blank body skips parsing and leaves `unreadable` false, so answers_nothing_else accepts it.
  if (!text.empty()) {
    if (auto v = json::parse_answer(text))
      reply.body = std::move(v).value();
    else
      reply.unreadable = true;
  }
  return reply;
}

std::string classify_failed_answer(const json::Value& body, uint16_t status) {
  // A non-text "error" is ignored: {"error": 5} with status 503 gives "unavailable".
  if (const json::Value* e = body.find("error"); e && e->is_string())
    return cut_chars(e->as_string(), bounds::kErrorCodeChars);
  return status < 500 ? "network" : "unavailable";
}

}  // namespace bx::net
