// The host's reports of the session it keeps: the tokens it read at start
// (`secrets_loaded`), a sign-in it completed by itself (`signed_in`), and
// its web session (`web_session_loaded`). A token the host could not send
// back in a header (net::sendable_in_header) is never installed.
#include "account/flows.h"
#include "account/jwt.h"
#include "changes/account.h"
#include "changes/scope.h"
#include "command/command.h"
#include "store/account_transitions.h"

namespace bx::account {

namespace {

using store::AccountState;

bool past_confirm(AccountState a) { return a != AccountState::Anonymous && a != AccountState::Confirm; }

}  // namespace

Status Flows::handle(changes::Scope& s, const cmd::SecretsLoaded& c) {
  BX_LET(store::SyncMeta meta, changes::load_account(s));

  // An access token no request could carry is refused as the server's
  // refusal of a refresh is: dropped, here and with the host, and the
  // account must sign in again.
  if (c.access && !net::sendable_in_header(*c.access)) {
    net.set_tokens(std::nullopt);
    s.outcome.effects.push_back(effect::ClearSecrets{});
    cancel_dependent_requests(s);
    return mark_reauth_required(s);
  }

  // The session of a sign-in a restart cut off (end_cut_off_sign_in) ends
  // on the server and with the host, and is never installed.
  if (cut_off_generation == net.token_generation) {
    cut_off_generation.reset();
    if (c.access) send_quiet_sign_out(s, *c.access);
    if (c.access || c.refresh) s.outcome.effects.push_back(effect::ClearSecrets{});
    return Ok{};
  }

  // Tokens of another user than the stored account are dropped, here and
  // with the host, and the account must sign in again.
  if (meta.user && c.access) {
    if (auto subject = jwt_subject(*c.access); subject && *subject != meta.user->id) {
      net.set_tokens(std::nullopt);
      s.outcome.effects.push_back(effect::ClearSecrets{});
      if (past_confirm(meta.account_state)) meta.account_state = AccountState::ReauthRequired;
      meta.last_error = "different_account";
      BX_TRY(changes::save_account(s, meta));
      cancel_dependent_requests(s);
      changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
      return Ok{};
    }
  }

  const bool was_usable = net.usable();
  std::optional<net::SessionTokens> tokens;
  if (c.access && c.refresh) tokens = net::SessionTokens{*c.access, *c.refresh, meta.access_expires_at};
  const bool installed = tokens.has_value();
  net.set_tokens(std::move(tokens));
  if (installed && !was_usable) {
    cancel_dependent_requests(s);
    BX_TRY(hooks.resume_pending_join(s));
  }
  BX_TRY(sync.kick_sync(s, sync::SyncReason::Account));
  return hooks.rearm_import_poll(s);
}

Status Flows::handle(changes::Scope& s, const cmd::SignedIn& c) {
  BX_LET(store::SyncMeta meta, changes::load_account(s));
  if (meta.user && meta.user->id != c.user_id && past_confirm(meta.account_state))
    return err(DomainError::invalid("different_account"));
  if (!net::sendable_in_header(c.access)) return err(DomainError::invalid("access"));

  net.install_tokens(net::SessionTokens{c.access, c.refresh, std::nullopt}, s.outcome);
  meta.user = store::User{c.user_id, c.email};
  meta.account = store::AccountCounts{c.account_state, 0, 0};
  // Only an account not yet in use takes the local data; otherwise the
  // stored account stays as it was.
  if (!past_confirm(meta.account_state))
    if (auto prepared = store::reset_for_upload(*s.store, meta, c.name_suffix); !prepared)
      return err(DomainError::store(std::move(prepared).error()));
  cancel_dependent_requests(s);
  BX_TRY(hooks.resume_pending_join(s));
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
  BX_TRY(sync.kick_sync(s, sync::SyncReason::Account));
  return hooks.rearm_import_poll(s);
}

Status Flows::handle(changes::Scope& s, const cmd::WebSessionLoaded& c) {
  if (c.session_epoch && *c.session_epoch < session_epoch) return Ok{};  // an older session's report
  BX_LET(store::SyncMeta meta, changes::load_account(s));

  const bool other_user = c.user_id && meta.user && meta.user->id != *c.user_id;
  // A CSRF text the host could not send back is none.
  const std::optional<std::string> csrf = c.csrf && net::sendable_in_header(*c.csrf) ? c.csrf : std::nullopt;
  const bool cut_off = cut_off_generation == net.token_generation;
  if (!other_user && !(!csrf && c.expired)) {
    const bool was_usable = net.usable();
    net.mode = net::AuthMode::Cookie;
    net.csrf = csrf;
    net.web_session_ready = csrf.has_value();
    ++net.token_generation;
    // The web session of a sign-in a restart cut off (end_cut_off_sign_in)
    // ends on the server and with the host.
    if (csrf && cut_off) {
      cut_off_generation.reset();
      net.blocked = false;
      server_sign_out(s, meta);
      return Ok{};
    }
    if (csrf) {
      net.blocked = false;
      if (!was_usable) {
        cancel_dependent_requests(s);
        BX_TRY(hooks.resume_pending_join(s));
      }
    }
    BX_TRY(sync.kick_sync(s, sync::SyncReason::Account));
    return hooks.rearm_import_poll(s);
  }

  // Another user's session, or one that expired: no session until the
  // user signs in again.
  net.mode = net::AuthMode::Cookie;
  net.csrf.reset();
  net.web_session_ready = false;
  ++net.token_generation;
  const store::SyncMeta before = meta;
  if (past_confirm(meta.account_state)) meta.account_state = AccountState::ReauthRequired;
  if (other_user) meta.last_error = "different_account";
  if (meta != before) BX_TRY(changes::save_account(s, meta));
  cancel_dependent_requests(s);
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
  return Ok{};
}

}  // namespace bx::account
