// The sync service: the scheduler that decides when a sync session runs,
// and the long poll beside it. An engine that was never signed in has no
// session to run, so every kick is answered as done with nothing to do.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"

namespace bx::changes {
struct Scope;
}

namespace bx::sync {

using Status = Result<void, DomainError>;

// Why a sync is asked for, as the scheduler numbers them.
enum class SyncReason : uint8_t { Account = 0, Foreground = 1, LocalChange = 2, Wake = 3, Push = 4, Explicit = 6 };

struct Service {
  bool in_foreground = false;  // set by `foreground`, cleared by `background`

  // Starts a sync session, or flags the running one to go again, when one
  // is due and allowed.
  Status kick_sync(changes::Scope& s, SyncReason reason);
  // Sends the long poll when its conditions hold.
  Status build_poke_request(changes::Scope& s);
  // Withdraws the long poll when one is out.
  void cancel_poke(changes::Scope& s);
  // The sync share of a wake: a due retry, else the long poll again.
  Status sync_on_wake(changes::Scope& s);
  // When a sync should run for held local changes; none when none should.
  std::optional<int64_t> next_sync_due(changes::Scope& s);
  // Keeps the push-device registration in step with the server.
  Status sync_push_device(changes::Scope& s);

  // The commands the route table gives the sync service: the host events
  // that steer the scheduler, and the recovery of refused changes (which
  // an engine never signed in has none of: refused).
#define BX_OWNED_Sync(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"
};

}  // namespace bx::sync
