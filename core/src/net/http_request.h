// HttpRequest: one conversation with the service's server as the engine
// describes it. The engine performs no input or output of its own: the
// request queue (net/queue.h) adds the purpose and the "net-{n}" id and hands
// the request to the host as an `http` effect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "json/value.h"
#include "protocol/outcome/string_lists.h"

namespace bx::net {

struct HttpRequest {
  std::optional<uint64_t> timeout_ms;  // passed to the host unchanged
  std::optional<uint64_t> wait_ms;
  std::string method;                  // upper case
  std::string path;                    // from "/", relative to the web origin; may carry a query
  std::vector<StringPair> headers;     // only what the request itself needs; never authentication
  std::optional<json::Value> body;     // absent: no body
  bool needs_auth = false;             // sent with the session's authentication
};

// Empty headers, no time-out and no wait.
HttpRequest new_http_request(std::string method, std::string path, std::optional<json::Value> body,
                             bool needs_auth);

// Appends ("X-Access-Epoch", epoch).
HttpRequest add_access_epoch_header(HttpRequest request, std::string epoch);

// Byte by byte: ASCII letters, digits and - . _ ~ stay; every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string encode_path_segment(std::string_view text);

// A path segment made from a value that came from outside (an id of the
// server, the store or a command), encoded. None for the empty text, "."
// and "..": the host's URL resolution would collapse them into another
// endpoint, encoded or not. A request built from such a value of the server
// or the store is skipped.
std::optional<std::string> path_segment(std::string_view text);

// The same for a value a command carries: such a segment refuses the
// command as Invalid naming the field.
Result<std::string, DomainError> command_path_segment(std::string_view text, std::string_view field);

}  // namespace bx::net
