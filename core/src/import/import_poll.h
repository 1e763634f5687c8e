// The import service: imports from another to-do service run on the server;
// the engine starts them, polls their job and shows their state. No import
// can start before a sign-in, so an engine never signed in has nothing to
// poll and no import waiting for the user.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "net/http_result.h"

namespace bx::changes {
struct Scope;
}

namespace bx::import {

using Status = Result<void, DomainError>;

struct ImportPoll {
  std::optional<int64_t> import_poll_at;  // when the job is polled next
  uint64_t refresh_asked = 0;
  uint64_t refresh_answered = 0;
  bool poll_fired = false;      // the deadline passed while the poll could not run
  bool reload_pending = false;  // held until the web session is reloaded
  bool held = false;            // held after a failed import request
  bool import_sign_in_seen = false;  // the last answer of import_needs_sign_in

  // Polls the import job once its deadline has passed.
  Status run_import_poll_timer(changes::Scope& s);
  // Whether an import waits for the user to sign in.
  Result<bool, DomainError> import_needs_sign_in(changes::Scope& s);
  // A session became usable again: the holds are lifted, and a poll that
  // is due runs at once. Without an import there is no delay to arm.
  Status rearm_import_poll(changes::Scope& s);
  // The answers of import requests. No import request is sent before
  // imports land, so none is ever waited for.
  Status apply_import_answer(changes::Scope& s, const net::HttpResult& result);
  // The after-command step: asks import_needs_sign_in and marks the import
  // view when its answer changed since the last time.
  Status follow_sign_in_need(changes::Scope& s);

  // The commands the route table gives the import service: starting,
  // following, confirming and closing an import. Without a session each is
  // refused.
#define BX_OWNED_Import(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"
};

}  // namespace bx::import
