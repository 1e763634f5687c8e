#include "account/flows.h"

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
BX_NOT_READY_HANDLER(Flows, LoadAgents)
BX_NOT_READY_HANDLER(Flows, DisconnectAgent)
BX_NOT_READY_HANDLER(Flows, DisconnectAllAgents)

void Flows::cancel_agent_requests(changes::Scope& s) {
  net.cancel_requests({net::PurposeKind::Agents}, s.outcome);
  ++agents_generation;
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Agents));
}

Result<void, DomainError> Flows::apply_account_answer(changes::Scope&, const net::HttpResult&) { return Ok{}; }
Result<void, DomainError> Flows::apply_agents_answer(changes::Scope&, const net::HttpResult&) { return Ok{}; }

}  // namespace bx::account
