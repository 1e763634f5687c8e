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
// What the results moved of the sync metadata names its views
// (engine/meta_watch.h).
Result<void, DomainError> apply_http_answer(Engine& e, changes::Scope& s, net::HttpResults results);

// In web-session mode, asks the host once to reload the web session (its
// CSRF text was refused): queues `reload_web_session` unless a reload is
// already pending; the import poll's rearm after a new session clears the
// flag. With bearer tokens it does nothing.
void request_web_session_reload(Engine& e, changes::OutcomeBuilder& out);

// The survey hand-off's code: a 2xx reply whose body holds "code" as a text
// of exactly 43 ASCII letters, digits, "-" or "_".
std::optional<std::string> survey_code(const net::HttpResult& result);

}  // namespace bx::engine
