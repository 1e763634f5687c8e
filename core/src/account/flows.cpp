#include "account/flows.h"

#include "changes/account.h"
#include "changes/scope.h"

namespace bx::account {

namespace {
using json::field;
constexpr json::FieldDef kOAuthFields[] = {
    field<&OAuth::provider>("provider"), field<&OAuth::state>("state"),
    field<&OAuth::verifier>("verifier"), field<&OAuth::platform>("platform"),
    field<&OAuth::step_up>("step_up"),
};
constexpr json::StructDef kOAuth{"struct OAuth", kOAuthFields};
}  // namespace

const json::StructDef& json_def(OAuth*) { return kOAuth; }

BX_NOT_READY_HANDLER(Flows, SignedIn)
BX_NOT_READY_HANDLER(Flows, SignOut)
BX_NOT_READY_HANDLER(Flows, DeleteAccount)
BX_NOT_READY_HANDLER(Flows, RequestEmailCode)
BX_NOT_READY_HANDLER(Flows, VerifyEmailCode)
BX_NOT_READY_HANDLER(Flows, StartOAuth)
BX_NOT_READY_HANDLER(Flows, FinishOAuth)
BX_NOT_READY_HANDLER(Flows, FinishSignIn)
BX_NOT_READY_HANDLER(Flows, ExchangeWebSession)
BX_NOT_READY_HANDLER(Flows, WebSessionLoaded)
BX_NOT_READY_HANDLER(Flows, CancelSignIn)

Status Flows::mark_reauth_required(changes::Scope& s) {
  auto meta = changes::load_account(s);
  if (!meta) return err(std::move(meta).error());
  using A = store::AccountState;
  if (meta->account_state == A::Anonymous || meta->account_state == A::Confirm) return Ok{};
  meta->account_state = A::ReauthRequired;
  meta->last_error = "reauth_required";
  BX_TRY(changes::save_account(s, *meta));
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
  return Ok{};
}

Result<void, DomainError> Flows::apply_account_answer(changes::Scope&, const net::HttpResult&) { return Ok{}; }

}  // namespace bx::account
