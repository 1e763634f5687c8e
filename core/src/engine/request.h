// Request: one call of the JavaScript side, internally tagged by `op`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command/command.h"
#include "json/scanner.h"
#include "protocol/request/http_answer.h"
#include "protocol/request/query.h"
#include "protocol/request/quick_opts.h"
#include "protocol/request/view_key.h"

namespace bx::engine {

struct Request {
  enum class Op : uint8_t { Dispatch, Complete, Query, View, Account, QuickAdd };
  Op op = Op::Dispatch;
  // dispatch
  Command command;
  std::optional<int64_t> now;  // milliseconds since the Unix epoch
  // complete
  std::string id;  // of the answered http effect
  HttpAnswer answer;
  // query
  Query query;
  // view
  ViewKey key;
  // quick_add
  std::string text;
  QuickOpts opts;
};

// Reads one request value at the scanner's place: the tag straight from the
// text, every other member buffered and then read by its type's reader.
// Does not look at what follows the value.
json::ReadResult<Request> read_request(json::Scanner& sc);

// The whole text as one request: read_request, then only whitespace may follow.
json::ReadResult<Request> parse_request(std::string_view text);

}  // namespace bx::engine
