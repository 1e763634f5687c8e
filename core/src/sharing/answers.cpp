// The answers of the sharing requests.
#include "base/checked.h"
#include "changes/account.h"
#include "changes/scope.h"
#include "hlc/iso_time.h"
#include "sharing/records.h"
#include "sharing/sharing.h"
#include "store/error.h"
#include "store/members_cache.h"
#include "store/transaction.h"

namespace bx::sharing {

namespace {

using net::SharingKind;

// True only for a 403 whose body is an object with the text "csrf_failed" under "error"; a result
// without a reply gives false.
bool csrf_refused(const net::HttpResult& r) {
  if (!r.reply || r.reply->status != 403) return false;
  const json::Value* e = r.reply->body.is_object() ? r.reply->body.find("error") : nullptr;
  return e && e->is_string() && e->as_string() == "csrf_failed";
}

// The answers whose body is read; the others may also come empty.
bool reads_body(SharingKind k) {
  return k == SharingKind::LoadListSharing || k == SharingKind::CreateShareLink ||
         k == SharingKind::PreviewShareLink || k == SharingKind::JoinShareLink;
}

// The change a member request made, rebuilt from its purpose.
MemberChange change_of(const net::purpose::Sharing& p) {
  // The Owner in a removal is only a filler, as member_request reads the role for ChangeRole
  // alone. For LeaveSharedList the default gives the same empty MemberChange that its command
  // passes.
  switch (p.kind) {
    case SharingKind::ChangeMemberRole: return {MemberChange::Kind::ChangeRole, p.user_id, p.role};
    case SharingKind::RemoveMember: return {MemberChange::Kind::Remove, p.user_id, MemberRole::Owner};
    default: return {};
  }
}

}  // namespace

// Boils the result down to one optional code, then lets the kind of request decide what it means.
// A failed or refused request is recorded in the sharing state and still returns Ok.
Status Sharing::apply_membership_answer(changes::Scope& s, const net::HttpResult& result) {
  const auto* p = std::get_if<net::purpose::Sharing>(&result.purpose);
  // cancel_sharing_requests raises the generation, so an answer to a request sent before it is
  // dropped here and cannot write into the cleared state.
  if (!p || p->generation != generation) return Ok{};
  // The answer is still handled below. "csrf_failed" is not among the known server codes, so the
  // request ends with "unknown".
  if (csrf_refused(result) && net.mode == net::AuthMode::Cookie) s.outcome.effects.push_back(effect::ReloadWebSession{});

  // None on success; "network" for a failure, the sharing error code of a
  // refusal, "unavailable" for a 2xx answer that is not what was asked for.
  std::optional<std::string> code;
  // The failure test comes first because the later branches read result.reply, which a failed
  // request may lack.
  if (result.failed())
    code = "network";
  else if (!net::is_success(result.reply->status))
    code = read_sharing_error(result.reply->status, result.reply->body);
  else if (!(reads_body(p->kind) ? net::answers_object(*result.reply) : net::answers_nothing_else(*result.reply)))
    code = std::string(kUnreadableAnswer);

  switch (p->kind) {
    case SharingKind::LoadListSharing: return apply_load_answer(s, *p, result, std::move(code));

    case SharingKind::CreateShareLink: {
      ListSharingEntry& e = list_sharing_entry(p->list_id);
      e.pending.reset();
      // With a code already set the body is not read. Two levels of absence follow: `!link` means
      // a value over its bound, `!*link` an answer without a usable link.
      auto link = code ? net::Bounded<std::optional<ShareLink>>(std::nullopt) : read_share_link(result.reply->body);
      if (!link) code = std::string(kUnreadableAnswer);
      if (code) {
        e.error = std::move(code);
        changes::push_changed_view(s.outcome, ViewKind::ListSharing, p->list_id);
        return Ok{};
      }
      // Only a state loaded earlier is updated in place; the load started below fetches the full
      // state in either case.
      if (*link && e.state) {
        e.state->link = std::move(*link);
        e.state->shared = true;
      }
      e.error.reset();
      changes::push_changed_view(s.outcome, ViewKind::ListSharing, p->list_id);
      BX_TRY(load_list_sharing(s, p->list_id));
      return kick_sync(s);
    }

    case SharingKind::LimitShareLink: {
      if (code) {
        set_list_sharing_error(s, p->list_id, std::move(*code));
        return Ok{};
      }
      BX_TRY(load_list_sharing(s, p->list_id));
      return kick_sync(s);
    }

    case SharingKind::StopSharing:
      if (code) {
        set_list_sharing_error(s, p->list_id, std::move(*code));
        return Ok{};
      }
      // Replaces the whole entry, which also removes the "stopping" mark the command set.
      return apply_member_change(s, p->list_id, "stopped");

    case SharingKind::PreviewShareLink: {
      join.preview_loading = false;
      // A failure, or a 2xx answer that gives no preview, keeps the earlier
      // preview; the server's refusal ends it.
      const bool refused = code && !result.failed() && !net::is_success(result.reply->status);
      if (!code) {
        auto preview = read_link_preview(result.reply->body);
        // The first test catches a value over its bound, the second a missing list_id. Both set a
        // code while `refused` is already fixed as false, so the earlier preview stays.
        if (preview && *preview) {
          join.preview = std::move(**preview);
          join.join_error.reset();
        } else {
          code = std::string(kUnreadableAnswer);
        }
      }
      if (code) {
        if (refused) join.preview.reset();
        join.join_error = std::move(code);
      }
      changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
      return Ok{};
    }

    case SharingKind::JoinShareLink: return apply_join_answer(s, result, std::move(code));

    case SharingKind::ChangeMemberRole:
    case SharingKind::RemoveMember:
    case SharingKind::LeaveSharedList: return apply_member_answer(s, *p, result, code);

    // These answers change nothing, whether good or bad: push_registered_for was settled when the
    // request was sent.
    case SharingKind::RegisterPushDevice:
    case SharingKind::UnregisterPushDevice: return Ok{};
  }
  return Ok{};
}

// Finishes a load: the members go to the cache and the state to the entry. If reload_list_sharing
// started the load, the member request waiting for it is then sent again.
Status Sharing::apply_load_answer(changes::Scope& s, const net::purpose::Sharing& p, const net::HttpResult& result,
                                  std::optional<std::string> code) {
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  std::optional<std::string> last_synced;
  if (const auto it = meta.last_synced_at.find(p.list_id); it != meta.last_synced_at.end())
    last_synced = hlc::format_iso_time_ms(it->second);

  ListSharingEntry& e = list_sharing_entry(p.list_id);
  e.loading = false;
  std::optional<SharingState> read;
  if (!code) {
    if (auto state = read_sharing_state(p.list_id, result.reply->body, std::move(last_synced)))
      read = std::move(*state);
    else
      code = std::string(kUnreadableAnswer);
  }
  if (code) {
    // The state of an earlier load stays in place beside the error.
    e.error = *code;
  } else {
    SharingState state = std::move(*read);
    // The cache is replaced before the entry takes the new state, so a store error returns with
    // the entry's earlier state intact.
    BX_LET(const std::vector<ViewKey> views, replace_cached_members(s, p.list_id, state.members));
    e.state = std::move(state);
    e.error.reset();
    changes::push_changed_view(s.outcome, ViewKind::List, p.list_id);
    changes::push_changed_view(s.outcome, ViewKind::AnyTask);
    changes::push_changed_views(s.outcome, views);
  }
  changes::push_changed_view(s.outcome, ViewKind::ListSharing, p.list_id);

  // Only the load that reload_list_sharing numbered takes up the retry. A retry waiting for load 5
  // ignores the answer of load 4 for the same list.
  if (!member_retry || member_retry->list_id != p.list_id || member_retry->load_sequence != p.load_sequence)
    return Ok{};
  // Taken out and cleared before anything is sent, so that no later answer can use the same retry
  // twice.
  PendingMemberRetry retry = std::move(*member_retry);
  member_retry.reset();
  if (code) {
    e.pending.reset();
    return Ok{};
  }
  // Marked as retried, so an epoch still missing after this load ends in "membership_changed"
  // instead of another reload.
  return member_request(s, p.list_id, retry.change, true);
}

Status Sharing::apply_join_answer(changes::Scope& s, const net::HttpResult& result,
                                  std::optional<std::string> code) {
  std::optional<std::string> list_id;
  // A missing list_id is not an error: the join then counts as done, with no list to wait for. An
  // id over its bound makes the answer unreadable.
  if (!code)
    if (const json::Value* id = result.reply->body.find("list_id"); id && id->is_string()) {
      if (net::fits(id->as_string(), net::bounds::kIdBytes))
        list_id = id->as_string();
      else
        code = std::string(kUnreadableAnswer);
    }
  // A failed join leaves pending_join_token in the account; here only a success clears it.
  if (code) {
    join.joining = false;
    clear_join_wait();
    join.join_error = *code;
    changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
    return after_join(s);
  }
  join.join_error.reset();

  BX_LET(store::SyncMeta meta, changes::load_account(s));
  meta.pending_join_token.reset();
  BX_TRY(changes::save_account(s, meta));

  if (!list_id) {
    clear_join_wait();
    join.joining = false;
  } else {
    BX_LET(const bool arrived, joined_list_arrived(s, *list_id));
    if (arrived) {
      clear_join_wait();
      join.joined_list_id = std::move(list_id);
      join.joining = false;
    } else {
      // The list has not come through sync yet, so joining stays true and settle_pending_join
      // takes over. It ends the wait when the list arrives, the deadline passes or a late enough
      // sync session fails.
      join.awaited_list_id = std::move(list_id);
      join.join_deadline = sat_add(s.clock.now_ms, kJoinWaitMs);
      // Sessions up to the current number do not count against the join. With session_seq 7 the
      // threshold is 8: a failed report of session 7 is ignored, one of session 8 ends the wait.
      join.session_threshold = sync.session_seq + 1;
      join.joined_list_id.reset();
      join.joining = true;
    }
  }
  changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
  // Comes after the threshold is taken, so that the number is read before this sync can raise it.
  BX_TRY(kick_sync(s));
  return after_join(s);
}

Status Sharing::apply_member_answer(changes::Scope& s, const net::purpose::Sharing& p, const net::HttpResult& result,
                                    const std::optional<std::string>& code) {
  if (result.failed()) {
    set_list_sharing_error(s, p.list_id, "network");
    return Ok{};
  }
  if (code) {
    // The repeated request carries `retried`, so a second epoch refusal is shown as an error and
    // cannot start a loop.
    if (!p.retried && is_membership_retry_code(*code)) return reload_list_sharing(s, p.list_id, change_of(p));
    set_list_sharing_error(s, p.list_id, *code);
    return Ok{};
  }
  if (p.kind == SharingKind::LeaveSharedList) return apply_member_change(s, p.list_id, "left");
  BX_TRY(load_list_sharing(s, p.list_id));
  return kick_sync(s);
}

}  // namespace bx::sharing
