// The engine's door for requests: one JSON text in, one reply envelope out.
//
//   {"status":"ok","reply":{...}}
//   {"status":"error","error":{"kind":"...","message":"..."}}
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/error.h"
#include "engine/engine.h"
#include "engine/reply.h"
#include "engine/request.h"

namespace bx::engine {

// Never fails and never throws: a text that does not read is answered with
// kind "bad_request", any other failure with its error pair.
std::string handle_request_json(Engine& engine, std::string_view text) noexcept;

// Runs one parsed request by its op.
Result<Reply, ErrorPair> handle_request(Engine& engine, Request request);

// The envelope of a failure, as handle_request_json writes it.
std::string error_envelope(const ErrorPair& e);

}  // namespace bx::engine
