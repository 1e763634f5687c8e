// Signing in: by a code sent by e-mail, or in the browser with an identity
// provider (PKCE); a web session in exchange for a refresh token; cancelling
// a sign-in; and what a successful sign-in answer does.
#include <array>

#include "account/decision.h"
#include "account/flows.h"
#include "account/pkce.h"
#include "account/requests.h"
#include "changes/account.h"
#include "changes/scope.h"
#include "command/command.h"

namespace bx::account {

namespace {

using K = net::AccountRequestKind;

DomainError invalid_field_error(std::string_view field) { return DomainError::invalid(std::string(field)); }

// The match is exact, so "Google" is refused. The accepted name later becomes part of the start
// page's path as it stands.
bool is_provider(std::string_view p) { return p == "apple" || p == "google"; }

}  // namespace

Status Flows::handle(changes::Scope& s, const cmd::RequestEmailCode& c) {
  if (!is_valid_email(c.email)) return err(invalid_field_error("email"));
  return send_account_request(s, K::Otp, c.request_id, otp_request(c.email));
}

// The answer comes later, so platform, step-up and provider are kept in members, where
// apply_sign_in_answer reads them. The challenge stays pending after the send.
Status Flows::handle(changes::Scope& s, const cmd::VerifyEmailCode& c) {
  if (!pending_challenge) return err(DomainError::invalid("no code was requested"));
  sign_in_platform = normalize_platform(c.platform);
  step_up = c.step_up;
  sign_in_provider = "email";
  return send_account_request(s, K::Verify, c.request_id,
                              otp_verify_request(*pending_challenge, c.code, sign_in_platform, web_session_mode()));
}

Status Flows::handle(changes::Scope& s, const cmd::StartOAuth& c) {
  if (!is_provider(c.provider)) return err(invalid_field_error("provider"));
  if (!is_allowed_redirect_uri(c.redirect_uri, web_callbacks)) return err(invalid_field_error("redirect_uri"));
  std::array<uint8_t, 48> verifier_bytes;
  std::array<uint8_t, 24> state_bytes;
  {
    // The random source is reached through the store's lock; the block releases it before the rest
    // of the handler runs, save_pending_sign_in included.
    auto guard = s.store->lock();
    guard.ids().fill_random_bytes(verifier_bytes);
    guard.ids().fill_random_bytes(state_bytes);
  }
  PkcePair pkce = make_pkce_pair(verifier_bytes);
  std::string state = make_oauth_state(state_bytes);
  // Must be built before the state is moved into pending_oauth below. The URL carries only the
  // challenge; the verifier stays here until the exchange.
  const std::string start = oauth_start_url(c.provider, state, pkce.challenge, c.redirect_uri);
  // A second start replaces the first; a pending e-mail code stays.
  pending_oauth = OAuth{c.provider, std::move(state), std::move(pkce.verifier), c.platform, c.step_up};
  BX_TRY(save_pending_sign_in(s));
  s.outcome.effects.push_back(effect::OpenBrowser{start});
  // The request is done once the browser is asked to open; the sign-in goes on with FinishOAuth,
  // under that command's own request id.
  finish_account_request(s, c.request_id, std::nullopt);
  return Ok{};
}

Status Flows::handle(changes::Scope& s, const cmd::FinishOAuth& c) {
  if (!pending_oauth) return err(DomainError::invalid("no sign-in was started"));
  auto code = parse_oauth_callback(c.callback_url, pending_oauth->state, web_callbacks);
  // A callback that is not this sign-in's leaves it waiting for its own.
  if (!code && code.error() == "state_mismatch") {
    finish_account_request(s, c.request_id, "state_mismatch");
    return Ok{};
  }
  // Apart from a state mismatch, a callback uses the sign-in up, whether it brings a code or an
  // error: a repeat of it meets "no sign-in was started". The values are moved out first because
  // the exchange still needs them after the reset.
  OAuth started = std::move(*pending_oauth);
  pending_oauth.reset();
  BX_TRY(save_pending_sign_in(s));
  if (!code) {
    finish_account_request(s, c.request_id, std::move(code).error());
    return Ok{};
  }
  // Set here rather than at the start, because an e-mail code verified in between writes the same
  // members.
  sign_in_platform = normalize_platform(started.platform);
  step_up = started.step_up;
  sign_in_provider = started.provider;
  return send_account_request(
      s, K::OAuthExchange, c.request_id,
      oauth_exchange_request(started.provider, *code, started.verifier, sign_in_platform, web_session_mode()));
}

Status Flows::handle(changes::Scope& s, const cmd::ExchangeWebSession& c) {
  return send_account_request(s, K::WebSession, c.request_id, web_session_request(c.refresh_token));
}

Status Flows::handle(changes::Scope& s, const cmd::CancelSignIn& c) {
  pending_challenge.reset();
  pending_oauth.reset();
  // Left set, a deletion waiting for a step-up could be sent by a later sign-in, although the user
  // cancelled this one.
  delete_awaiting_step_up.reset();
  step_up = false;
  flow_request.reset();  // answers still on their way are stale now
  BX_TRY(save_pending_sign_in(s));
  // When the current reply is the sticky one, it stays in place: the view is reported as changed,
  // but this cancel's own request is not finished.
  if (sticky_reply && reply && *sticky_reply == reply->request_id) {
    changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
    return Ok{};
  }
  finish_account_request(s, c.request_id, std::nullopt);
  return Ok{};
}

// Takes one of three ways, chosen by sign_in_account_decision: a different account is turned away
// with the stored one untouched; a new sign-in saves the user and asks for the account state;
// otherwise the session is renewed and the account returns to d.restored. In the last two the
// session is installed before the account is saved, so a failed save returns with the new session
// already in place.
Status Flows::apply_sign_in_answer(changes::Scope& s, SignInSession session, const std::string& request_id) {
  BX_LET(store::SyncMeta meta, changes::load_account(s));
  const SignInDecision d = sign_in_account_decision(meta, session.user_id, step_up);
  using D = SignInDecision::Kind;

  if (d.kind == D::DifferentAccount) {
    // Nothing of the other account is kept; its new server session ends.
    delete_awaiting_step_up.reset();
    if (session.tokens) send_quiet_sign_out(s, session.tokens->access);
    finish_account_request(s, request_id, "different_account");
    return Ok{};
  }
  // The old access token has to be copied before install_tokens replaces it; the old session is
  // ended on the server further down, after the account is saved.
  std::optional<std::string> replaced_access;
  if (d.kind == D::NewSignIn) delete_awaiting_step_up.reset();
  else if (d.was_synced && !web_session_mode() && net.tokens) replaced_access = net.tokens->access;

  // An answer without tokens enters a web session whatever the mode was, and in web mode tokens
  // that do arrive are not installed.
  if (!session.tokens || web_session_mode()) enter_web_session(session.csrf_token);
  else net.install_tokens(std::move(*session.tokens), s.outcome);
  // Raised before the effect carries it to the host. With the epoch going from 4 to 5, a
  // WebSessionLoaded report that still names 4 is ignored.
  ++session_epoch;
  s.outcome.effects.push_back(effect::SessionEstablished{session_epoch});
  cancel_dependent_requests(s);
  survey_pending_flag = session.survey_pending;

  meta.user = store::User{session.user_id, session.email};
  meta.platform = sign_in_platform;
  meta.provider = sign_in_provider;
  meta.last_error.reset();

  // A new sign-in stops here, with no sync started. survey_pending_flag stays set, so the survey
  // can still follow once the user chooses to upload.
  if (d.kind == D::NewSignIn) {
    BX_TRY(changes::save_account(s, meta));
    account_state_session.emplace(request_id, session_epoch);
    return send_account_request(s, K::AccountState, request_id, account_state_request());
  }

  meta.replica_id.reset();
  meta.account_state = d.restored;
  if (d.restart_snapshot) meta.snapshot.reset();
  BX_TRY(changes::save_account(s, meta));
  BX_TRY(hooks.resume_pending_join(s));
  // The new session retires the replica the old one synchronised.
  if (d.replica_id)
    if (auto retire = delete_replica_request(*d.replica_id)) send_fire_and_forget(s, std::move(*retire));
  if (replaced_access) send_quiet_sign_out(s, *replaced_access);
  finish_account_request(s, request_id, std::nullopt);
  BX_TRY(sync.kick_sync(s, sync::SyncReason::Account));
  BX_TRY(hooks.rearm_import_poll(s));
  // The exchange empties the waiting deletion in either case, but it is sent only after a step-up,
  // under its own request id. A renewal without step-up therefore drops it instead of leaving it
  // to delete the account later.
  if (auto deletion = std::exchange(delete_awaiting_step_up, std::nullopt); deletion && step_up)
    BX_TRY(send_account_request(s, K::DeleteAccountRetry, *deletion, delete_account_request()));
  return maybe_start_survey(s);
}

}  // namespace bx::account
