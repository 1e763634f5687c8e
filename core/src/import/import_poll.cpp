#include "import/import_poll.h"

#include "changes/scope.h"

namespace bx::import {

#define BX_OWNED_Import(N) BX_NOT_READY_HANDLER(ImportPoll, N)
#include "command/owned.inc"

Status ImportPoll::run_import_poll_timer(changes::Scope&) { return Ok{}; }
Status ImportPoll::rearm_import_poll(changes::Scope&) {
  poll_fired = false;
  reload_pending = false;
  held = false;
  return Ok{};
}

Status ImportPoll::apply_import_answer(changes::Scope&, const net::HttpResult&) { return Ok{}; }

Result<bool, DomainError> ImportPoll::import_needs_sign_in(changes::Scope&) { return false; }

Status ImportPoll::follow_sign_in_need(changes::Scope& s) {
  auto needs = import_needs_sign_in(s);
  if (!needs) return err(std::move(needs).error());
  if (*needs == import_sign_in_seen) return Ok{};
  import_sign_in_seen = *needs;
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Import));
  return Ok{};
}

}  // namespace bx::import
