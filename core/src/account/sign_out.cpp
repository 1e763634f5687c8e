// How a session and an account binding end: sign-out (which keeps the data
// of an account not yet in use, and otherwise wipes it unless work has not
// reached the server), the choice after a sign-in over local data, and the
// deletion of the account (which keeps the data, detached).
//
// The session ends before the store's step: a sign-out whose detach or reset
// fails reports the error with the session already gone, and the host is
// told to drop the tokens with the next reply (the failed reply carries no
// effects), so they are not installed again at the next start.
#include "account/flows.h"
#include "account/requests.h"
#include "changes/account.h"
#include "changes/scope.h"
#include "command/command.h"
#include "domain/try.h"
#include "open/fresh_dataset.h"
#include "store/account_transitions.h"
#include "store/attachment.h"
#include "store/error.h"
#include "store/oplog.h"

namespace bx::account {

namespace {

using store::AccountState;
using K = net::AccountRequestKind;

DomainError store_failure(std::string text) { return DomainError::store(std::move(text)); }

}  // namespace

Result<int64_t, DomainError> Flows::count_unsent_work(changes::Scope& s, const store::SyncMeta& meta) {
  auto guard = s.store->lock();
  BX_LET(const auto ops, domain::from_store(store::count_live_ops(guard.conn())));
  BX_LET(const auto files, domain::from_store(store::count_unsent_attachment_files(guard.conn())));
  return ops + (meta.upload ? 1 : 0) + files;
}

Status Flows::handle(changes::Scope& s, const cmd::SignOut& c) {
  BX_LET(const store::SyncMeta meta, changes::load_account(s));

  switch (meta.account_state) {
    case AccountState::Anonymous:
      forget_session(s);
      break;
    case AccountState::Confirm:
      // The data never went into the account: it stays, detached.
      server_sign_out(s, meta);
      if (auto detached = store::detach_from_account(*s.store); !detached)
        return err(store_failure(std::move(detached).error()));
      break;
    default: {
      BX_LET(const int64_t unsent, count_unsent_work(s, meta));
      if (unsent > 0 && !c.force) {
        sticky_reply.reset();
        reply = AccountRequestResult{c.request_id, false, "unsaved", std::to_string(unsent)};
        changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
        return Ok{};
      }
      server_sign_out(s, meta);
      if (auto reset = store::reset_local_store(*s.store, open::fresh_dataset); !reset)
        return err(store_failure(std::move(reset).error()));
      hooks.local_data_wiped(s);
      s.outcome.effects.push_back(effect::WipeLocal{});
      changes::mark_reload(s.outcome);
      changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Settings));
    }
  }
  finish_account_request(s, c.request_id, std::nullopt);
  return Ok{};
}

Status Flows::handle(changes::Scope& s, const cmd::FinishSignIn& c) {
  return resolve_account_choice(s, c.request_id, c.choice, c.name_suffix);
}

Status Flows::resolve_account_choice(changes::Scope& s, const std::string& request_id, std::string_view choice,
                                     std::string_view name_suffix) {
  if (choice != "upload" && choice != "cancel") return err(DomainError::invalid("choice"));
  BX_LET(store::SyncMeta meta, changes::load_account(s));
  const AccountState state = meta.account_state;

  if (choice == "cancel") {
    if (state != AccountState::Anonymous && state != AccountState::Confirm) {
      finish_account_request(s, request_id, "busy");
      return Ok{};
    }
    server_sign_out(s, meta);
    if (auto detached = store::detach_from_account(*s.store); !detached)
      return err(store_failure(std::move(detached).error()));
    finish_account_request(s, request_id, std::nullopt);
    return Ok{};
  }

  switch (state) {
    case AccountState::Confirm:
      if (auto prepared = store::reset_for_upload(*s.store, meta, name_suffix); !prepared)
        return err(store_failure(std::move(prepared).error()));
      cancel_dependent_requests(s);
      BX_TRY(hooks.resume_pending_join(s));
      finish_account_request(s, request_id, std::nullopt);
      BX_TRY(sync.kick_sync(s, sync::SyncReason::Account));
      BX_TRY(hooks.rearm_import_poll(s));
      return maybe_start_survey(s);
    case AccountState::Uploading:
    case AccountState::Bootstrapping:
      finish_account_request(s, request_id, std::nullopt);
      return sync.kick_sync(s, sync::SyncReason::Explicit);
    case AccountState::Synced:
      finish_account_request(s, request_id, std::nullopt);
      return Ok{};
    default:
      finish_account_request(s, request_id, "not_confirming");
      return Ok{};
  }
}

Status Flows::handle(changes::Scope& s, const cmd::DeleteAccount& c) {
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  if (meta.account_state != AccountState::Anonymous && net.has_credentials())
    return send_account_request(s, K::DeleteAccount, c.request_id, delete_account_request());
  finish_account_request(s, c.request_id, "signed_out");
  return Ok{};
}

}  // namespace bx::account
