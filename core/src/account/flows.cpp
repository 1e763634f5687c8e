// What the account flows share: the bookkeeping of account requests, the
// account record, and the ways a session ends.
#include "account/flows.h"

#include "account/requests.h"
#include "changes/account.h"
#include "changes/scope.h"
#include "store/error.h"
#include "store/transaction.h"

namespace bx::account {

namespace {
using json::field;
// These keys name the members in JSON; renaming one would no longer match a record written under
// the old key.
constexpr json::FieldDef kOAuthFields[] = {
    field<&OAuth::provider>("provider"), field<&OAuth::state>("state"),
    field<&OAuth::verifier>("verifier"), field<&OAuth::platform>("platform"),
    field<&OAuth::step_up>("step_up"),
};
constexpr json::StructDef kOAuth{"struct OAuth", kOAuthFields};

// Other kinds leave flow_request alone, so a sign-in step already awaited stays the awaited one.
bool registers_flow(net::AccountRequestKind k) {
  using K = net::AccountRequestKind;
  return k == K::Otp || k == K::Verify || k == K::OAuthExchange || k == K::AccountState;
}
}  // namespace

const json::StructDef& json_def(OAuth*) { return kOAuth; }

Status Flows::send_account_request(changes::Scope& s, net::AccountRequestKind kind, const std::string& request_id,
                                   net::HttpRequest request) {
  sticky_reply.reset();
  // The ids are recorded before sending, because the queue may hand back a failure at once and
  // apply_account_answer then runs within this call.
  pending_account_request = request_id;
  if (registers_flow(kind)) flow_request = request_id;
  net::HttpResults failed =
      net.send_request(std::move(request), net::purpose::Account{kind, request_id}, s.clock.now_ms, s.outcome);
  for (const net::HttpResult& r : failed) BX_TRY(apply_account_answer(s, r));
  return Ok{};
}

void Flows::finish_account_request(changes::Scope& s, const std::string& request_id,
                                   std::optional<std::string> error) {
  // A late result of an older request must not end the busy state of a newer one, though it still
  // replaces the reply.
  if (pending_account_request == request_id) pending_account_request.reset();
  sticky_reply.reset();
  // Taken before the error is moved into the reply.
  const bool ok = !error;
  reply = AccountRequestResult{request_id, ok, std::move(error), std::nullopt};
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
}

void Flows::send_fire_and_forget(changes::Scope& s, net::HttpRequest request) {
  // A request failed at once ends there: nothing waits for its answer.
  (void)net.send_request(std::move(request), net::purpose::FireAndForget{}, s.clock.now_ms, s.outcome);
}

void Flows::enter_web_session(std::optional<std::string> csrf) {
  net.mode = net::AuthMode::Cookie;
  net.csrf = std::move(csrf);
  net.web_session_ready = true;
  net.blocked = false;
  // Marks the credentials as changed for whoever remembered the earlier number.
  ++net.token_generation;
}

void Flows::cancel_dependent_requests(changes::Scope& s) {
  cancel_agent_requests(s);
  hooks.cancel_sharing_requests(s);
}

void Flows::server_sign_out(changes::Scope& s, const store::SyncMeta& meta) {
  // Both requests are handed over while the credentials still exist, the replica's first, since
  // the sign-out ends the session it relies on. Without credentials only the local part below
  // runs.
  if (net.has_credentials()) {
    if (meta.replica_id)
      if (auto retire = delete_replica_request(*meta.replica_id)) send_fire_and_forget(s, std::move(*retire));
    send_fire_and_forget(s, sign_out_request());
  }
  forget_session(s);
}

// Clears the session in memory and asks the host to clear its copy through an effect. The stored
// account is untouched, so callers that want it changed must save it themselves.
void Flows::forget_session(changes::Scope& s) {
  hooks.forget_transfers(s);
  sync.cancel_session_requests(s.outcome);
  net.tokens.reset();
  ++net.token_generation;
  s.outcome.effects.push_back(effect::ClearSecrets{});
  if (web_session_mode()) {
    net.csrf.reset();
    net.web_session_ready = false;
    ++net.token_generation;
  }
  // Requests parked for the dropped session fail instead of going out later.
  ++net.session_generation;
  // These belong to the session that ended; left set, they would carry over into the next sign-in.
  delete_awaiting_step_up.reset();
  survey_pending_flag = false;
  survey_deferred = false;
  cancel_dependent_requests(s);
}

void Flows::send_quiet_sign_out(changes::Scope& s, const std::string& access_token) {
  // Raised before use, so each quiet request gets its own id: a counter of 6 gives "quiet-7".
  ++net.request_counter;
  effect::Http h;
  h.id = "quiet-" + std::to_string(net.request_counter);
  h.method = "POST";
  h.path = "/api/auth/sign_out";
  // The token is given explicitly and the queue is bypassed, so this works for a session that was
  // never installed in net or is already forgotten.
  h.auth = Auth::bearer(access_token);
  s.outcome.effects.push_back(std::move(h));
}

Status Flows::mark_reauth_required(changes::Scope& s) {
  BX_LET(store::SyncMeta meta, changes::load_account(s));
  using A = store::AccountState;
  // These states have no sync to resume, so nothing is written and no view is marked.
  if (meta.account_state == A::Anonymous || meta.account_state == A::Confirm) return Ok{};
  // User, replica and upload stay in the record; sign_in_account_decision reads them later to
  // choose the state to restore.
  meta.account_state = A::ReauthRequired;
  meta.last_error = "reauth_required";
  BX_TRY(changes::save_account(s, meta));
  changes::push_changed_view(s.outcome, ViewKey::of(ViewKind::Sync));
  return Ok{};
}


}  // namespace bx::account
