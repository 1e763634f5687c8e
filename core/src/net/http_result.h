// HttpResult: a request settled, by the host's answer or by the queue
// itself, on its way to the owner of its purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "net/purpose.h"
#include "protocol/request/http_answer.h"

namespace bx::net {

// The server's answer as the engine reads it.
struct HttpReply {
  uint16_t status = 0;
  std::optional<uint64_t> retry_after;  // seconds, as the host sent it
  json::Value body;                     // null when empty, blank or not JSON
};

struct HttpResult {
  RequestPurpose purpose;
  // None: the request failed without an answer.
  std::optional<HttpReply> reply;
  // With no reply: the failure means the session's authentication is
  // missing or refused. Only the queue itself sets it (no usable session, a
  // refused refresh, a second 401, a changed session); a failure reported by
  // the host never does.
  bool reauth = false;

  bool failed() const { return !reply.has_value(); }
};

using HttpResults = std::vector<HttpResult>;

inline HttpResult failed_result(RequestPurpose purpose, bool reauth) { return {std::move(purpose), {}, reauth}; }

// Failed stays failed (none). A reply keeps its status and retry_after; its
// body is trimmed of Unicode white space and read as JSON, at most as deep
// as a request may nest, a lone surrogate escape as U+FFFD
// (json::parse_answer): anything that does not read gives null.
std::optional<HttpReply> decode_http_answer(const HttpAnswer& answer);

// The error code of an answer that did not succeed: the body's "error" text
// cut to 40 characters when there is one, else "network" below status 500
// and "unavailable" from 500 on.
std::string classify_failed_answer(const json::Value& body, uint16_t status);

inline bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace bx::net
