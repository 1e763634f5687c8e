// HttpAnswer: the JavaScript side's report on an HTTP request the engine
// asked for with an `http` effect.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/fwd.h"

namespace bx {

struct HttpAnswer {
  enum class Kind : uint8_t { Reply, Failed };
  Kind kind = Kind::Reply;
  // Reply: the server answered.
  uint16_t status = 0;
  std::string body;
  std::optional<uint64_t> retry_after;  // seconds
  bool operator==(const HttpAnswer&) const = default;
};

const json::UnionDef& json_def(HttpAnswer*);
json::ReadResult<HttpAnswer> read_http_answer(const json::Value& v);

}  // namespace bx
