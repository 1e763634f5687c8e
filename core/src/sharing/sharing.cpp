// List sharing and share-link joins: the commands and the operations they
// share with the answers.
#include "sharing/sharing.h"

#include "changes/account.h"
#include "changes/changed_views.h"
#include "changes/scope.h"
#include "command/command.h"
#include "domain/try.h"
#include "store/error.h"
#include "store/members_cache.h"
#include "store/number_text.h"
#include "store/rows.h"
#include "store/transaction.h"

namespace bx::sharing {

namespace {

using net::SharingKind;

std::string list_path(std::string_view list_id) { return "/v1/lists/" + net::encode_path_segment(list_id); }

// The segments of a member command, checked before anything changes.
Status check_list(std::string_view list_id) {
  // Only the error matters here; list_path encodes the id again when the path is built.
  BX_TRY(net::command_path_segment(list_id, "list_id"));
  return Ok{};
}

Status check_member(std::string_view list_id, std::string_view user_id) {
  // The list id is checked first, so its error is the one reported when both ids are bad.
  BX_TRY(check_list(list_id));
  BX_TRY(net::command_path_segment(user_id, "user_id"));
  return Ok{};
}

json::Value token_body(std::string_view token) {
  json::Value body = json::Value::object();
  body.set("token", std::string(token));
  return body;
}

}  // namespace

// Stamps the current generation on the request; apply_membership_answer drops the answer if the
// generation has changed by then.
net::purpose::Sharing Sharing::purpose(SharingKind kind, std::string_view list_id) const {
  net::purpose::Sharing p;
  p.kind = kind;
  p.generation = generation;
  p.list_id = std::string(list_id);
  return p;
}

Status Sharing::send(changes::Scope& s, net::HttpRequest request, net::purpose::Sharing p) {
  // send_request can hand back results at once, and these are applied before send returns. Callers
  // must therefore have their state and marks in place before they call it, and cannot assume the
  // state is unchanged afterwards.
  for (const net::HttpResult& r : net.send_request(std::move(request), std::move(p), s.clock.now_ms, s.outcome))
    BX_TRY(apply_membership_answer(s, r));
  return Ok{};
}

Status Sharing::kick_sync(changes::Scope& s) { return sync.kick_sync(s, sync::SyncReason::Explicit); }

// Without a join_ended callback this does nothing and succeeds.
Status Sharing::after_join(changes::Scope& s) { return join_ended ? join_ended(s) : Status(Ok{}); }

// ---- Lists

ListSharingEntry& Sharing::list_sharing_entry(std::string_view list_id) {
  // An entry is created on first use. Code that only wants to look, such as member_epoch_for,
  // searches `entries` itself so that no empty entry appears.
  auto it = entries.find(list_id);
  if (it == entries.end()) it = entries.emplace(std::string(list_id), ListSharingEntry{}).first;
  return it->second;
}

// Ends a request with an error: the pending mark and the status go, while the loaded state stays
// usable.
void Sharing::set_list_sharing_error(changes::Scope& s, std::string_view list_id, std::string code) {
  ListSharingEntry& e = list_sharing_entry(list_id);
  e.pending.reset();
  e.status.reset();
  e.error = std::move(code);
  changes::push_changed_view(s.outcome, ViewKind::ListSharing, list_id);
}

// Starts a load and returns its number. The pending mark is left alone, so a leave that first has
// to reload still shows as under way.
Result<uint64_t, DomainError> Sharing::load_list_sharing(changes::Scope& s, std::string_view list_id) {
  ListSharingEntry& e = list_sharing_entry(list_id);
  e.loading = true;
  e.error.reset();
  e.status.reset();
  changes::push_changed_view(s.outcome, ViewKind::ListSharing, list_id);
  // Kept in a local, because an answer applied inside send may start another load and raise
  // load_sequence before the return.
  const uint64_t number = ++load_sequence;
  net::purpose::Sharing p = purpose(SharingKind::LoadListSharing, list_id);
  p.load_sequence = number;
  BX_TRY(send(s, net::new_http_request("GET", list_path(list_id) + "/sharing", std::nullopt, true), std::move(p)));
  return number;
}

Status Sharing::reload_list_sharing(changes::Scope& s, std::string_view list_id, MemberChange change) {
  // load_list_sharing takes the next number, so with load_sequence at 4 the retry waits for load
  // 5. It must be stored before the call, as the answer may already be applied inside it. A retry
  // that was still waiting is replaced.
  member_retry = PendingMemberRetry{std::string(list_id), std::move(change), load_sequence + 1};
  BX_TRY(load_list_sharing(s, list_id));
  return Ok{};
}

namespace {

using Epoch = Result<std::optional<std::string>, DomainError>;

// The member's epoch in the members cache, when present and not empty.
Epoch cached_epoch(changes::Scope& s, std::string_view list_id, std::string_view user_id) {
  // The lock ends with this function, before a request is sent.
  auto guard = s.store->lock();
  BX_LET(const auto cached, domain::from_store(store::load_list_members(guard.conn(), list_id)));
  for (const store::ListMember& m : cached)
    if (m.user_id == user_id) {
      if (m.access_epoch && !m.access_epoch->empty()) return m.access_epoch;
      // A user has one entry that counts, so the search stops at the first match even if its epoch
      // is missing. The result is then none, not an error.
      break;
    }
  return std::optional<std::string>();
}

}  // namespace

// Looks in the members cache first and in the loaded state second; none means that a reload is
// needed to learn the epoch.
Epoch Sharing::member_epoch_for(changes::Scope& s, std::string_view list_id, std::string_view user_id) {
  auto cached = cached_epoch(s, list_id, user_id);
  // Returns in two cases: a store error, or an epoch that was found. Only a successful search
  // without an epoch goes on to the loaded state.
  if (!cached || *cached) return cached;
  const auto it = entries.find(list_id);
  if (it == entries.end() || !it->second.state) return std::optional<std::string>();
  for (const MemberItem& m : it->second.state->members)
    if (m.user_id == user_id) {
      if (m.access_epoch && !m.access_epoch->empty()) return m.access_epoch;
      break;
    }
  return std::optional<std::string>();
}

// Leaving: the user's own epoch in the cache, else the list's stream's,
// else the loaded state's.
Epoch Sharing::leave_epoch(changes::Scope& s, std::string_view list_id) {
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  // Without a signed-in user there is no own row to look for, and the search begins with the
  // list's stream.
  if (meta.user) {
    auto own = cached_epoch(s, list_id, meta.user->id);
    if (!own || *own) return own;
  }
  // An empty epoch counts as missing here too, so that the loaded state gets its turn.
  if (const auto it = meta.streams.find(list_id);
      it != meta.streams.end() && it->second.access_epoch && !it->second.access_epoch->empty())
    return it->second.access_epoch;
  // No test for an empty text is needed, as read_sharing_state turns an empty epoch into none.
  if (const auto it = entries.find(list_id); it != entries.end() && it->second.state)
    return it->second.state->access_epoch;
  return std::optional<std::string>();
}

// Finds the epoch the server asks for and sends the change with it. Without an epoch it reloads
// the list once, and apply_load_answer calls back here with `retried` set.
Status Sharing::member_request(changes::Scope& s, std::string_view list_id, const MemberChange& change,
                               bool retried) {
  Epoch epoch = std::optional<std::string>();
  if (change.kind == MemberChange::Kind::Leave) {
    // Only leaving sets a pending mark. It lasts through a reload until apply_member_change
    // replaces the entry or an error removes it.
    ListSharingEntry& e = list_sharing_entry(list_id);
    e.pending = "leaving";
    e.error.reset();
    e.status.reset();
    changes::push_changed_view(s.outcome, ViewKind::ListSharing, list_id);
    epoch = leave_epoch(s, list_id);
  } else {
    epoch = member_epoch_for(s, list_id, change.user_id);
  }
  // This is a store error; a missing epoch is not an error and is handled next.
  if (!epoch) return err(std::move(epoch).error());

  if (!*epoch) {
    // The reload has already been tried and brought no epoch. Stopping here keeps a list without
    // one from being reloaded endlessly.
    if (retried) {
      set_list_sharing_error(s, list_id, "membership_changed");
      return Ok{};
    }
    return reload_list_sharing(s, list_id, change);
  }

  // Begins as a leave, and the other two cases overwrite the kind. They also store the user id,
  // and ChangeMemberRole the role, from which change_of rebuilds the change for a retry.
  net::purpose::Sharing p = purpose(SharingKind::LeaveSharedList, list_id);
  p.retried = retried;
  net::HttpRequest request;
  switch (change.kind) {
    case MemberChange::Kind::ChangeRole: {
      json::Value body = json::Value::object();
      body.set("role", std::string(member_role_name(change.role)));
      // The PATCH carries the epoch in its body; the two DELETE requests have no body and carry it
      // in a header.
      body.set("access_epoch", **epoch);
      request = net::new_http_request("PATCH", list_path(list_id) + "/members/" + net::encode_path_segment(change.user_id),
                                      std::move(body), true);
      p.kind = SharingKind::ChangeMemberRole;
      p.user_id = change.user_id;
      p.role = change.role;
      break;
    }
    case MemberChange::Kind::Remove:
      request = net::add_access_epoch_header(
          net::new_http_request("DELETE", list_path(list_id) + "/members/" + net::encode_path_segment(change.user_id),
                                std::nullopt, true),
          **epoch);
      p.kind = SharingKind::RemoveMember;
      p.user_id = change.user_id;
      break;
    case MemberChange::Kind::Leave:
      // Leaving addresses the user as "me", so it works without knowing the user's id.
      request = net::add_access_epoch_header(
          net::new_http_request("DELETE", list_path(list_id) + "/members/me", std::nullopt, true), **epoch);
      break;
  }
  return send(s, std::move(request), std::move(p));
}

// Swaps the cached members of a list for the given ones and returns the views this affects. An
// empty span clears the list's members.
Result<std::vector<ViewKey>, DomainError> Sharing::replace_cached_members(changes::Scope& s, std::string_view list_id,
                                                                         std::span<const MemberItem> members) {
  auto guard = s.store->lock();
  store::Connection& c = guard.conn();
  // The reads before and after the write happen under the same lock, so the comparison shows this
  // replacement and no change made by another holder of the lock.
  BX_LET(const auto before, domain::from_store(store::load_list_members(c, list_id)));
  BX_TRY(domain::from_store(store::commit_statements(c, store::replace_members_statements(list_id, members))));
  BX_LET(const auto after, domain::from_store(store::load_list_members(c, list_id)));
  // Computed while the lock is still held, since it uses the connection.
  return changes::members_views(c, list_id, before, after);
}

Status Sharing::apply_member_change(changes::Scope& s, std::string_view list_id, std::string status) {
  // The user is no longer in a shared list, so its members are cleared. This comes first, so that
  // a store error leaves the entry as it was.
  BX_LET(const std::vector<ViewKey> views, replace_cached_members(s, list_id, {}));
  ListSharingEntry& e = list_sharing_entry(list_id);
  // A fresh entry drops the loaded state, the pending mark and any error in one go. The status has
  // to be set after it, or it would be lost.
  e = ListSharingEntry{};
  e.status = std::move(status);
  changes::push_changed_view(s.outcome, ViewKind::ListSharing, list_id);
  changes::push_changed_view(s.outcome, ViewKind::List, list_id);
  changes::push_changed_view(s.outcome, ViewKind::Home);
  changes::push_changed_view(s.outcome, ViewKind::Assigned);
  changes::push_changed_views(s.outcome, views);
  return kick_sync(s);
}

// ---- Share-link joins

Status Sharing::start_link_preview(changes::Scope& s, std::string_view token) {
  const std::string_view trimmed = store::trim_unicode_space(token);
  // A blank token is ignored without an error and leaves the join state untouched.
  if (trimmed.empty()) return Ok{};
  // A new preview ends the wait for an earlier join. The earlier preview itself stays until the
  // answer replaces it or a refusal removes it.
  clear_join_wait();
  join.joined_list_id.reset();
  join.join_error.reset();
  join.preview_loading = true;
  changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
  return send(s, net::new_http_request("POST", "/v1/share-links/preview", token_body(trimmed), true),
              purpose(SharingKind::PreviewShareLink));
}

// Shows the preview for a stored token again, once the account syncs and the net is usable. It
// does not join: that still takes a JoinShareLink command, and the token stays stored.
Status Sharing::resume_pending_join(changes::Scope& s) {
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  if (!store::account_syncs(meta.account_state) || !net.usable()) return Ok{};
  if (!meta.pending_join_token) return Ok{};
  return start_link_preview(s, *meta.pending_join_token);
}

Result<bool, DomainError> Sharing::joined_list_arrived(changes::Scope& s, const std::string& list_id) {
  auto guard = s.store->lock();
  BX_LET(const std::optional<store::Row> row,
         domain::from_store(store::select_row_by_id(guard.conn(), store::EntityKind::List, list_id)));
  // A row marked as deleted does not count as arrived, so a trace of a list removed earlier cannot
  // end the wait.
  return row && !row->deleted_at;
}

// Clears the three fields of the wait together. `joining` is not among them, so callers that end
// the join must reset it themselves.
void Sharing::clear_join_wait() {
  join.join_deadline.reset();
  join.session_threshold.reset();
  join.awaited_list_id.reset();
}

// Checks whether the awaited list has arrived or the wait has failed. Without an awaited list it
// does nothing, so it can be called at any time.
Status Sharing::settle_pending_join(changes::Scope& s) {
  if (!join.awaited_list_id) return Ok{};
  changes::OutcomeBuilder& o = s.outcome;
  BX_LET(const bool arrived, joined_list_arrived(s, *join.awaited_list_id));
  // Tested before `joining`, so a list that arrives after the wait was given up still completes
  // the join and removes its error.
  if (arrived) {
    // The id is moved out first, because clear_join_wait resets awaited_list_id.
    join.joined_list_id = std::move(join.awaited_list_id);
    clear_join_wait();
    join.joining = false;
    join.join_error.reset();
    changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
    return Ok{};
  }
  if (!join.joining) return Ok{};
  // The deadline itself already counts as passed.
  bool failed = join.join_deadline && s.clock.now_ms >= *join.join_deadline;
  // A failed sync ends the wait early, but only from the threshold on: with a threshold of 8, the
  // failure of session 7 says nothing about this join.
  if (!failed && o.sync_report && !o.sync_report->ok && join.session_threshold)
    failed = o.sync_report->session >= *join.session_threshold;
  if (failed) {
    // Only the deadline is dropped. awaited_list_id stays, which is what lets a later call notice
    // a late arrival.
    join.join_deadline.reset();
    join.joining = false;
    join.join_error = "sync_failed";
    changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
  }
  return Ok{};
}

// ---- Sessions

void Sharing::cancel_sharing_requests(changes::Scope& s) {
  net.cancel_requests({net::PurposeKind::Sharing}, s.outcome);
  // The views are reported before the entries are cleared, since the list ids are known only from
  // them.
  for (const auto& [list_id, entry] : entries) changes::push_changed_view(s.outcome, ViewKind::ListSharing, list_id);
  entries.clear();
  // Numbers start again from 1 after this, so an old and a new load can share a number. The raised
  // generation below keeps their answers apart.
  load_sequence = 0;
  member_retry.reset();
  join = JoinState{};
  ++generation;
  changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
}

// ---- Commands

Status Sharing::handle(changes::Scope& s, const cmd::LoadListSharing& c) {
  // Checked before load_list_sharing, which would otherwise create an entry for an unusable id.
  BX_TRY(check_list(c.list_id));
  BX_TRY(load_list_sharing(s, c.list_id));
  return Ok{};
}

Status Sharing::handle(changes::Scope& s, const cmd::CreateShareLink& c) {
  BX_TRY(check_list(c.list_id));
  // All ids are checked before the entry changes, so a rejected command leaves no pending mark
  // behind.
  if (c.replace_link_id) {
    BX_TRY(net::command_path_segment(*c.replace_link_id, "replace_link_id"));
  }
  ListSharingEntry& e = list_sharing_entry(c.list_id);
  // The mark is the request id itself, which also goes into the body and the purpose. The answer
  // clears it on success and on failure.
  e.pending = c.request_id;
  e.error.reset();
  e.status.reset();
  changes::push_changed_view(s.outcome, ViewKind::ListSharing, c.list_id);
  json::Value body = json::Value::object();
  body.set("request_id", c.request_id);
  if (c.replace_link_id) body.set("replace_link_id", *c.replace_link_id);
  net::purpose::Sharing p = purpose(SharingKind::CreateShareLink, c.list_id);
  p.request_id = c.request_id;
  return send(s, net::new_http_request("POST", list_path(c.list_id) + "/share-link", std::move(body), true),
              std::move(p));
}

Status Sharing::handle(changes::Scope& s, const cmd::LimitShareLink& c) {
  BX_TRY(check_list(c.list_id));
  // `link` is the checked path segment and goes into the address, while the purpose keeps the id
  // as it was given.
  BX_LET(const std::string link, net::command_path_segment(c.link_id, "link_id"));
  json::Value body = json::Value::object();
  body.set("limited", true);
  net::purpose::Sharing p = purpose(SharingKind::LimitShareLink, c.list_id);
  p.link_id = c.link_id;
  return send(s, net::new_http_request("PATCH", list_path(c.list_id) + "/share-link/" + link, std::move(body), true),
              std::move(p));
}

Status Sharing::handle(changes::Scope& s, const cmd::StopSharing& c) {
  BX_TRY(check_list(c.list_id));
  ListSharingEntry& e = list_sharing_entry(c.list_id);
  // Stays until the answer: an error removes the mark, and a success replaces the whole entry.
  e.pending = "stopping";
  e.error.reset();
  e.status.reset();
  changes::push_changed_view(s.outcome, ViewKind::ListSharing, c.list_id);
  return send(s, net::new_http_request("DELETE", list_path(c.list_id) + "/sharing", std::nullopt, true),
              purpose(SharingKind::StopSharing, c.list_id));
}

Status Sharing::handle(changes::Scope& s, const cmd::PreviewShareLink& c) { return start_link_preview(s, c.token); }

Status Sharing::handle(changes::Scope& s, const cmd::JoinShareLink& c) {
  // An earlier wait ends first, so that settle_pending_join cannot report the earlier list as the
  // result of this join.
  clear_join_wait();
  join.joined_list_id.reset();
  join.join_error.reset();
  join.joining = true;
  changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
  return send(s, net::new_http_request("POST", "/v1/share-links/join", token_body(c.token), true),
              purpose(SharingKind::JoinShareLink));
}

Status Sharing::handle(changes::Scope& s, const cmd::SetPendingJoinToken& c) {
  BX_LET(store::SyncMeta meta, changes::load_account(s));
  std::optional<std::string> token;
  // A token of spaces alone counts as no token, so it clears the stored one.
  if (c.token)
    if (const std::string_view t = store::trim_unicode_space(*c.token); !t.empty()) token = std::string(t);
  meta.pending_join_token = token;
  // Saved before the join state changes, so a store error leaves that state as it was.
  BX_TRY(changes::save_account(s, meta));
  // Removing the token gives up the join: the preview, the wait and the error all go, and
  // after_join is told. Storing a token only saves it and sends no request.
  if (!token) {
    clear_join_wait();
    join.preview.reset();
    join.joined_list_id.reset();
    join.join_error.reset();
    join.joining = false;
    BX_TRY(after_join(s));
  }
  changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
  return Ok{};
}

Status Sharing::handle(changes::Scope& s, const cmd::ChangeMemberRole& c) {
  BX_TRY(check_member(c.list_id, c.user_id));
  // A new member command drops a retry that still waits for its load, whichever list it belongs
  // to, so an older change is not sent after this one.
  member_retry.reset();
  return member_request(s, c.list_id, {MemberChange::Kind::ChangeRole, c.user_id, c.role}, false);
}

Status Sharing::handle(changes::Scope& s, const cmd::RemoveMember& c) {
  BX_TRY(check_member(c.list_id, c.user_id));
  member_retry.reset();
  return member_request(s, c.list_id, {MemberChange::Kind::Remove, c.user_id, MemberRole::Owner}, false);
}

Status Sharing::handle(changes::Scope& s, const cmd::LeaveSharedList& c) {
  BX_TRY(check_list(c.list_id));
  member_retry.reset();
  return member_request(s, c.list_id, MemberChange{}, false);
}

Status Sharing::handle(changes::Scope& s, const cmd::DismissShareError& c) {
  if (c.list_id) {
    // A list without an entry has nothing to dismiss, and none is created for it. Pending marks
    // and loaded states are kept.
    if (const auto it = entries.find(*c.list_id); it != entries.end()) {
      it->second.error.reset();
      it->second.status.reset();
    }
    changes::push_changed_view(s.outcome, ViewKind::ListSharing, *c.list_id);
    return Ok{};
  }
  // Without a list id the errors and statuses of all entries are cleared, and the join error with
  // them; a join under way goes on.
  for (auto& [list_id, entry] : entries) {
    entry.error.reset();
    entry.status.reset();
    changes::push_changed_view(s.outcome, ViewKind::ListSharing, list_id);
  }
  join.join_error.reset();
  changes::push_changed_view(s.outcome, ViewKind::JoinPreview);
  return Ok{};
}

}  // namespace bx::sharing
