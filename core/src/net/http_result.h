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
  bool unreadable = false;              // a body was sent and did not read as JSON
};

// Whether a 2xx reply says what its request expects. A reply the engine
// reads must hold a JSON object; one it reads nothing of may also be empty.
// A captive portal's page, a cut body or JSON of another kind is no answer
// of the server's: taken as one, it would read as "nothing" (no members, no
// assistants, no link) or as a success the server never gave.
inline bool answers_object(const HttpReply& r) { return r.body.is_object(); }
inline bool answers_nothing_else(const HttpReply& r) { return !r.unreadable && (r.body.is_null() || r.body.is_object()); }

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
// (json::parse_answer): anything that does not read gives null, and a body
// that was there but did not read is marked unreadable.
std::optional<HttpReply> decode_http_answer(const HttpAnswer& answer);

// The error code of an answer that did not succeed: the body's "error" text
// cut to bounds::kErrorCodeChars characters when there is one, else "network" below status 500
// and "unavailable" from 500 on.
std::string classify_failed_answer(const json::Value& body, uint16_t status);

inline bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace bx::net
