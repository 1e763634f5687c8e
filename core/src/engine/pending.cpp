#include "engine/pending.h"

#include <algorithm>

namespace bx::engine::pending {

DomainError not_ready() { return DomainError::store("storage not ready"); }

Status kick_sync(Engine&, SyncReason, changes::OutcomeBuilder&) { return Ok{}; }
Status build_poke_request(Engine&, changes::OutcomeBuilder&) { return Ok{}; }
void cancel_poke(Engine&, changes::OutcomeBuilder&) {}
Status sync_on_wake(Engine&, changes::OutcomeBuilder&) { return Ok{}; }
std::optional<int64_t> next_sync_due(Engine&) { return std::nullopt; }
Status sync_push_device(Engine&, changes::OutcomeBuilder&) { return Ok{}; }
Status sweep_blobs(Engine&) { return Ok{}; }
Status run_import_poll_timer(Engine&, changes::OutcomeBuilder&) { return Ok{}; }
Result<bool, DomainError> import_needs_sign_in(Engine&) { return false; }
Status pump_attachment_transfers(Engine&, changes::OutcomeBuilder&) { return Ok{}; }
Result<bool, DomainError> joined_list_arrived(Engine&, const std::string&) { return false; }

Result<bool, DomainError> handle_group_command(Engine&, const Command& c, changes::OutcomeBuilder&) {
  using K = CommandKind;
  switch (c.kind()) {
    // account
    case K::SecretsLoaded: case K::SignOut: case K::DeleteAccount: case K::RequestEmailCode:
    case K::VerifyEmailCode: case K::StartOAuth: case K::FinishOAuth: case K::FinishSignIn:
    case K::ExchangeWebSession: case K::WebSessionLoaded: case K::CancelSignIn:
    // recovery of refused changes
    case K::UseMine: case K::SendAnyway: case K::CopyDeadToTasks: case K::DiscardDead:
    case K::Redownload: case K::LoadOlder:
    // imports
    case K::ImportStart: case K::ImportCallback: case K::ImportRefresh: case K::ImportConfirm:
    case K::ImportCancel: case K::ImportReopen: case K::ImportDismiss:
    // assistants
    case K::LoadAgents: case K::DisconnectAgent: case K::DisconnectAllAgents:
    // sharing and push devices
    case K::LoadListSharing: case K::CreateShareLink: case K::LimitShareLink: case K::StopSharing:
    case K::PreviewShareLink: case K::JoinShareLink: case K::SetPendingJoinToken:
    case K::ChangeMemberRole: case K::RemoveMember: case K::LeaveSharedList:
    case K::DismissShareError: case K::RegisterPushDevice: case K::UnregisterPushDevice:
    // attachments
    case K::AddAttachment: case K::OpenAttachment: case K::RetryAttachmentUpload:
    case K::FileUploaded: case K::FileDownloaded: case K::FileTransferFailed: case K::FileOpenFailed:
      return err(not_ready());
    default:
      return false;
  }
}

}  // namespace bx::engine::pending

namespace bx::engine::pending {

bool domain_area_pending(const Command& c) {
  if (const auto* batch = c.get_if<cmd::Batch>())
    return std::any_of(batch->commands.begin(), batch->commands.end(),
                       [](const Command& inner) { return domain_area_pending(inner); });
  return c.kind() == CommandKind::DeleteAttachment;
}

}  // namespace bx::engine::pending
