/*
 * Sorts command kinds into those refused for now and those left to other code.
 * handle_group_command gives the refusal itself, while domain_area_pending only says whether a
 * kind belongs to its set and leaves the answer to the caller. Both are fixed lists without state,
 * and no kind stands in both.
 */
#include "engine/pending.h"

#include "changes/scope.h"

namespace bx::engine::pending {

// Has two outcomes: the not-ready error for a kind listed here, and false for any other; it never
// yields true. A caller must therefore test for the error before it reads the value. ImportStart
// gives the error, while RenameList gives false here and true in domain_area_pending.
Result<bool, DomainError> handle_group_command(const Command& c) {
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
      return err(changes::not_ready());
    // A kind added to CommandKind without a case above lands here and counts as not claimed.
    default:
      return false;
  }
}

}  // namespace bx::engine::pending

namespace bx::engine::pending {

bool domain_area_pending(CommandKind kind) {
  using K = CommandKind;
  switch (kind) {
    case K::DuplicateTask: case K::Batch: case K::RenameList: case K::DeleteList: case K::DuplicateList:
    case K::SetListTheme: case K::MoveListToGroup: case K::AddGroup: case K::RenameGroup: case K::Ungroup:
    case K::SetGroupCollapsed: case K::MoveHomeItem: case K::ReorderTask: case K::ReorderToday:
    case K::ClearSource: case K::SetStartDate: case K::SetStepDone: case K::RenameStep: case K::DeleteStep:
    case K::MoveStep: case K::PromoteStep: case K::AddLink: case K::EditLink: case K::DeleteLink:
    case K::ResolveNoteConflict: case K::AnswerQuestion: case K::DeleteAttachment: case K::SetTaskAssignee:
    case K::SetListNotificationMode:
      return true;
    // False means only that the kind is not in this list: AddAttachment gives false here although
    // handle_group_command refuses it.
    default:
      return false;
  }
}

}  // namespace bx::engine::pending
