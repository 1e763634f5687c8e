#include "sharing/sharing.h"

#include "changes/scope.h"

namespace bx::sharing {

BX_NOT_READY_HANDLER(Sharing, LoadListSharing)
BX_NOT_READY_HANDLER(Sharing, CreateShareLink)
BX_NOT_READY_HANDLER(Sharing, LimitShareLink)
BX_NOT_READY_HANDLER(Sharing, StopSharing)
BX_NOT_READY_HANDLER(Sharing, PreviewShareLink)
BX_NOT_READY_HANDLER(Sharing, JoinShareLink)
BX_NOT_READY_HANDLER(Sharing, SetPendingJoinToken)
BX_NOT_READY_HANDLER(Sharing, ChangeMemberRole)
BX_NOT_READY_HANDLER(Sharing, RemoveMember)
BX_NOT_READY_HANDLER(Sharing, LeaveSharedList)
BX_NOT_READY_HANDLER(Sharing, DismissShareError)

Status Sharing::resume_pending_join(changes::Scope&) { return Ok{}; }

void Sharing::cancel_sharing_requests(changes::Scope& s) {
  net.cancel_requests({net::PurposeKind::Sharing}, s.outcome);
  ++generation;
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::JoinPreview));
}

Status Sharing::apply_membership_answer(changes::Scope&, const net::HttpResult&) { return Ok{}; }

Result<bool, DomainError> Sharing::joined_list_arrived(changes::Scope&, const std::string&) { return false; }

Status Sharing::settle_pending_join(changes::Scope& s) {
  if (!awaited_list_id) return Ok{};
  changes::OutcomeBuilder& o = s.outcome;
  auto arrived = joined_list_arrived(s, *awaited_list_id);
  if (!arrived) return err(std::move(arrived).error());
  if (*arrived) {
    last_joined_list_id = std::move(awaited_list_id);
    awaited_list_id.reset();
    join_deadline.reset();
    join_session.reset();
    joining = false;
    share_error.reset();
    changes::push_changed_view(o, ViewKey::of(ViewKind::JoinPreview));
    return Ok{};
  }
  if (!joining) return Ok{};
  bool failed = join_deadline && s.clock.now_ms >= *join_deadline;
  if (!failed && o.sync_report && !o.sync_report->ok && join_session)
    failed = o.sync_report->session >= *join_session;
  if (failed) {
    join_deadline.reset();
    joining = false;
    share_error = "sync_failed";
    changes::push_changed_view(o, ViewKey::of(ViewKind::JoinPreview));
  }
  return Ok{};
}

}  // namespace bx::sharing
