// Answer routing: each settled request goes to the owner of its purpose (the
// sync session and the long poll, the sign-in and account flows, list
// sharing and push devices, imports, assistants, the survey hand-off), in
// order. Owners recognise themselves the answers that outlived what they
// were for.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "engine/engine.h"
#include "net/http_result.h"

namespace bx::engine {

// The first error stops the routing; the results after it are dropped.
Result<void, DomainError> apply_http_answer(Engine& e, changes::Scope& s, net::HttpResults results);

// The survey hand-off's code: a 2xx reply whose body holds "code" as a text
// of exactly 43 ASCII letters, digits, "-" or "_".
std::optional<std::string> survey_code(const net::HttpResult& result);

}  // namespace bx::engine
