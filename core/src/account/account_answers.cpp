// The answers of account requests, by their kind: the e-mail code, its
// check and the browser code exchange (single-use through flow_request),
// the web session, the account state after a new sign-in, and the deletion
// of the account with its one repeat after a step-up sign-in.
#include "account/flows.h"
#include "account/requests.h"
#include "changes/account.h"
#include "changes/scope.h"
#include "store/account_transitions.h"
#include "store/error.h"
#include "store/sync_store.h"

namespace bx::account {

namespace {

using K = net::AccountRequestKind;
using store::AccountState;

}  // namespace

Status Flows::apply_account_answer(changes::Scope& s, const net::HttpResult& result) {
  const auto* purpose = std::get_if<net::purpose::Account>(&result.purpose);
  if (!purpose) return Ok{};
  const std::string& id = purpose->request_id;
  switch (purpose->kind) {
    case K::Otp:
    case K::Verify:
    case K::OAuthExchange: {
      if (flow_request != id) {
        // A cancelled or replaced step: a session the server opened for it
        // ends at once.
        if (purpose->kind != K::Otp) {
          auto late = read_session_answer(result, purpose->kind == K::Verify);
          if (late && late->tokens && !web_session_mode()) send_quiet_sign_out(s, late->tokens->access);
        }
        finish_account_request(s, id, "cancelled");
        return Ok{};
      }
      flow_request.reset();
      if (purpose->kind == K::Otp) {
        auto challenge = read_otp_answer(result);
        if (!challenge) {
          finish_account_request(s, id, std::move(challenge).error());
          return Ok{};
        }
        pending_challenge = std::move(challenge).value();
        BX_TRY(save_pending_sign_in(s));
        finish_account_request(s, id, std::nullopt);
        return Ok{};
      }
      auto session = read_session_answer(result, purpose->kind == K::Verify);
      if (!session) {
        finish_account_request(s, id, std::move(session).error());
        return Ok{};
      }
      pending_challenge.reset();
      BX_TRY(save_pending_sign_in(s));
      return apply_sign_in_answer(s, std::move(session).value(), id);
    }
    case K::WebSession:
      return apply_web_session_answer(s, result, id);
    case K::AccountState:
      return apply_account_state_answer(s, result, id);
    case K::DeleteAccount:
    case K::DeleteAccountRetry:
      return apply_deletion_answer(s, result, purpose->kind, id);
  }
  return Ok{};
}

Status Flows::apply_web_session_answer(changes::Scope& s, const net::HttpResult& result, const std::string& id) {
  auto session = read_web_session_answer(result);
  if (!session) {
    finish_account_request(s, id, std::move(session).error());
    return Ok{};
  }
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  const AccountState state = meta.account_state;
  const bool taken = !meta.user || meta.user->id == session->user_id || state == AccountState::Anonymous ||
                     state == AccountState::Confirm;
  if (!taken) {
    finish_account_request(s, id, "different_account");
    return Ok{};
  }
  net.tokens.reset();
  ++net.token_generation;
  enter_web_session(session->csrf_token);
  ++session_epoch;
  s.outcome.effects.push_back(effect::SessionEstablished{session_epoch});
  cancel_dependent_requests(s);
  BX_TRY(hooks.resume_pending_join(s));
  // The host keeps the web session's cookie; bearer tokens are no longer kept.
  s.outcome.effects.push_back(effect::ClearSecrets{});
  finish_account_request(s, id, std::nullopt);
  BX_TRY(sync.kick_sync(s, sync::SyncReason::Account));
  return hooks.rearm_import_poll(s);
}

Status Flows::apply_account_state_answer(changes::Scope& s, const net::HttpResult& result, const std::string& id) {
  const bool own_session = account_state_session && account_state_session->first == id;
  const bool session_current = own_session && account_state_session->second == session_epoch;
  if (own_session) account_state_session.reset();
  // The answer of a sign-in that was cancelled or replaced since: the
  // session it opened, unless another replaced it meanwhile, ends as a stale
  // code check's would, and the account goes back to signed out.
  if (flow_request != id) {
    if (session_current) BX_TRY(end_abandoned_sign_in(s));
    finish_account_request(s, id, "cancelled");
    return Ok{};
  }
  flow_request.reset();
  BX_LET(store::SyncMeta meta, changes::load_account(s));
  // Counts only from an answer that reads; any other leaves the last ones,
  // as a failed request does.
  if (result.reply && net::is_success(result.reply->status) && net::answers_object(*result.reply))
    meta.account = read_account_counts(result.reply->body);
  meta.account_state = AccountState::Confirm;
  BX_TRY(changes::save_account(s, meta));

  bool has_data = false;
  {
    auto guard = s.store->lock();
    auto rows = store::has_local_rows(guard.conn());
    if (!rows) return err(DomainError::store(std::move(rows).error()));
    has_data = *rows;
  }
  // Nothing to decide about: the account takes the (empty) local data.
  if (!has_data) return resolve_account_choice(s, id, "upload", "");
  finish_account_request(s, id, std::nullopt);
  return Ok{};
}

Status Flows::end_abandoned_sign_in(changes::Scope& s) {
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  // An account past its first sign-in steps is in use: its session stays.
  if (meta.account_state != AccountState::Anonymous && meta.account_state != AccountState::Confirm) return Ok{};
  server_sign_out(s, meta);
  if (auto detached = store::detach_from_account(*s.store); !detached)
    return err(DomainError::store(std::move(detached).error()));
  return Ok{};
}

Status Flows::apply_deletion_answer(changes::Scope& s, const net::HttpResult& result, net::AccountRequestKind kind,
                                    const std::string& id) {
  const PlainAnswer answer = read_plain_answer(result);
  switch (answer.kind) {
    case PlainAnswer::Kind::Error:
      finish_account_request(s, id, answer.error);
      break;
    case PlainAnswer::Kind::Ok: {
      // The account is gone on the server; the session goes first, so that a
      // failing detach cannot leave it to be used again.
      forget_session(s);
      if (auto detached = store::detach_from_account(*s.store); !detached)
        return err(DomainError::store(std::move(detached).error()));
      changes::mark_reload(s.outcome);
      finish_account_request(s, id, std::nullopt);
      break;
    }
    case PlainAnswer::Kind::Reauth:
      if (kind == K::DeleteAccount) delete_awaiting_step_up = id;
      finish_account_request(s, id, "reauth_required");
      break;
  }
  if (kind == K::DeleteAccountRetry) sticky_reply = id;
  return Ok{};
}

}  // namespace bx::account
