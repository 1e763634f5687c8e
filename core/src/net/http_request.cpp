/*
 * Builds the request values the queue sends, and turns outside text into single path segments.
 * command_path_segment rests on path_segment and turns its refusal into an error.
 */
#include "net/http_request.h"

#include "base/percent.h"

namespace bx::net {

HttpRequest new_http_request(std::string method, std::string path, std::optional<json::Value> body,
                             bool needs_auth) {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.body = std::move(body);
  r.needs_auth = needs_auth;
  return r;
}

HttpRequest add_access_epoch_header(HttpRequest request, std::string epoch) {
  request.headers.emplace_back("X-Access-Epoch", std::move(epoch));
  return request;
}

std::string encode_path_segment(std::string_view text) { return percent_encode(text, "-._~"); }

std::optional<std::string> path_segment(std::string_view text) {
  // Tested on the raw text, since encoding leaves dots unchanged. "..." passes, and "../x" stays
  // one segment, "..%2Fx", because its slash is encoded.
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  return encode_path_segment(text);
}

Result<std::string, DomainError> command_path_segment(std::string_view text, std::string_view field) {
  auto segment = path_segment(text);
  if (!segment) return err(DomainError::invalid(std::string(field)));
  return std::move(*segment);
}

}  // namespace bx::net
