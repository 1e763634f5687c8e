// `secrets_loaded`: the host read the tokens it keeps, at start.
#include "account/flows.h"
#include "account/jwt.h"
#include "changes/scope.h"
#include "command/command.h"
#include "store/error.h"
#include "store/sync_meta.h"
#include "store/transaction.h"

namespace bx::account {

namespace {

using store::AccountState;

bool past_confirm(AccountState a) { return a != AccountState::Anonymous && a != AccountState::Confirm; }

}  // namespace

Result<void, DomainError> Flows::handle(changes::Scope& s, const cmd::SecretsLoaded& c) {
  store::SyncMeta meta;
  {
    auto guard = s.store->lock();
    auto loaded = store::load_sync_meta(guard.conn());
    if (!loaded) return err(store::store_error_to_domain(loaded.error()));
    meta = std::move(loaded).value();
  }

  // Tokens of another user than the stored account are dropped, here and
  // with the host, and the account must sign in again.
  if (meta.user && c.access) {
    if (auto subject = jwt_subject(*c.access); subject && *subject != meta.user->id) {
      net.set_tokens(std::nullopt);
      s.outcome.effects.push_back(effect::ClearSecrets{});
      if (past_confirm(meta.account_state)) meta.account_state = AccountState::ReauthRequired;
      meta.last_error = "different_account";
      {
        auto guard = s.store->lock();
        if (auto saved = store::commit_statements(guard.conn(), store::write_sync_meta(meta)); !saved)
          return err(store::store_error_to_domain(saved.error()));
      }
      cancel_agent_requests(s);
      hooks.cancel_sharing_requests(s);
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
    cancel_agent_requests(s);
    hooks.cancel_sharing_requests(s);
    BX_TRY(hooks.resume_pending_join(s));
  }
  BX_TRY(sync.kick_sync(s, sync::SyncReason::Account));
  return hooks.rearm_import_poll(s);
}

}  // namespace bx::account
