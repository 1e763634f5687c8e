// Services the engine calls whose subsystems have not landed yet. Each
// behaves as it does for an engine that was never signed in and has nothing
// to transfer or import; a command that needs one of them is refused with
// "storage not ready" rather than answered as done.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "changes/outcome_builder.h"
#include "command/command.h"
#include "base/error.h"
#include "engine/engine.h"

namespace bx::engine::pending {

using Status = Result<void, DomainError>;

DomainError not_ready();

// Sync reasons, as the scheduler numbers them.
enum class SyncReason : uint8_t { Account = 0, Foreground = 1, LocalChange = 2, Wake = 3, Push = 4, Explicit = 6 };

Status kick_sync(Engine& e, SyncReason reason, changes::OutcomeBuilder& o);
Status build_poke_request(Engine& e, changes::OutcomeBuilder& o);
void cancel_poke(Engine& e, changes::OutcomeBuilder& o);
Status sync_on_wake(Engine& e, changes::OutcomeBuilder& o);
std::optional<int64_t> next_sync_due(Engine& e);
Status sync_push_device(Engine& e, changes::OutcomeBuilder& o);
Status sweep_blobs(Engine& e);
Status run_import_poll_timer(Engine& e, changes::OutcomeBuilder& o);
Result<bool, DomainError> import_needs_sign_in(Engine& e);
Status pump_attachment_transfers(Engine& e, changes::OutcomeBuilder& o);
Result<bool, DomainError> joined_list_arrived(Engine& e, const std::string& list_id);

// The command groups handled by subsystems that have not landed: each claims
// its own commands and refuses them.
Result<bool, DomainError> handle_group_command(Engine& e, const Command& c, changes::OutcomeBuilder& o);

}  // namespace bx::engine::pending

namespace bx::engine::pending {

// The data commands of domain areas not built yet (attachments), alone or
// in a batch: refused rather than answered as done.
bool domain_area_pending(const Command& c);

}  // namespace bx::engine::pending
