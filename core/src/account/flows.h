// The account service: the sign-in flows (e-mail code, browser sign-in with
// PKCE, web session), the host's reports of the session it keeps, the end of
// a session or of the account's binding (sign-out, the choice after a new
// sign-in, account deletion), and the survey hand-off after a sign-in.
//
// Every account request is sent through the net queue with the host's
// request id; its result is recorded as the reply the account view shows
// ("busy" while it runs). The sign-in step in flight (`flow_request`) makes
// each sign-in answer single-use: an answer of a cancelled or replaced step
// finishes as "cancelled", and a session it carries is signed out quietly;
// so is the session a new sign-in established when the answer of its
// account state comes after the sign-in was cancelled or replaced, and the
// account it named is left signed out.
//
// A sign-in in progress survives a restart in the device record
// "pending_sign_in" (the e-mail challenge and the browser sign-in with its
// PKCE verifier) for ten minutes; opening restores a record of that window
// and deletes any other. A sign-in a restart cut off after it established
// its session ends as a given-up one does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "account/agents.h"
#include "account/checks.h"
#include "account/readers.h"
#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "json/read.h"
#include "net/queue.h"
#include "protocol/reply/account_reply.h"
#include "store/connection.h"
#include "store/sync_meta.h"
#include "sync/service.h"

namespace bx::changes {
struct Scope;
}

namespace bx::account {

using Status = Result<void, DomainError>;

// A browser sign-in in progress.
struct OAuth {
  std::string provider;  // "apple" or "google"
  std::string state;     // 32 characters
  std::string verifier;  // PKCE verifier, 64 characters: never logged or shown
  std::string platform;  // as the command gave it
  bool step_up = false;
  bool operator==(const OAuth&) const = default;
};
const json::StructDef& json_def(OAuth*);

// What the account flows ask of the services above them when the session
// changes; the engine fills them in.
struct SessionHooks {
  // Drops the list-sharing requests and resets the list-sharing state.
  std::function<void(changes::Scope&)> cancel_sharing_requests;
  // Starts the preview of a share-link join kept while signed out.
  std::function<Status(changes::Scope&)> resume_pending_join;
  // Lets the import poll run again.
  std::function<Status(changes::Scope&)> rearm_import_poll;
  // The session ended: attachment transfers in flight are forgotten.
  std::function<void(changes::Scope&)> forget_transfers;
  // A sign-out wiped the local data: the blob files go, and the reminders
  // and badge last reported are forgotten so the next pump reports them.
  std::function<void(changes::Scope&)> local_data_wiped;
};

// The survey hand-off's entry: after a sign-in, or after a share-link join
// the hand-off waited for.
enum class SurveyEntry : uint8_t { Normal, Join };

struct Flows {
  Flows(net::Queue& net, sync::Service& sync) : net(net), sync(sync) {}
  Flows(const Flows&) = delete;
  Flows& operator=(const Flows&) = delete;

  net::Queue& net;
  sync::Service& sync;
  SessionHooks hooks;
  WebCallbacks web_callbacks = default_web_callbacks();  // a setting
  Agents agents;

  // The sign-in in progress; only the first two survive a restart.
  std::optional<std::string> pending_challenge;  // the e-mail challenge id
  std::optional<OAuth> pending_oauth;
  std::string sign_in_platform;  // normalised
  std::string sign_in_provider;  // "email", "apple" or "google"
  bool step_up = false;          // the sign-in confirms the signed-in user again

  std::optional<std::string> pending_account_request;  // shown as "busy"
  std::optional<std::string> flow_request;             // the sign-in step whose answer is awaited
  // The new sign-in whose account state is asked: the request id and the
  // session it established (its session_epoch).
  std::optional<std::pair<std::string, uint32_t>> account_state_session;
  std::optional<std::string> delete_awaiting_step_up;  // a deletion refused for lack of a recent sign-in
  std::optional<std::string> sticky_reply;             // a reply CancelSignIn must not overwrite
  std::optional<AccountRequestResult> reply;           // the last finished account request
  uint32_t session_epoch = 0;                          // raised whenever a session is established
  bool survey_pending_flag = false;
  bool survey_deferred = false;  // the hand-off waits for a share-link join

  // ---- Shared by the flows

  // Sends an account request under the host's request id and records it as
  // the one under way (and as the awaited sign-in step for the e-mail code,
  // its check, the code exchange and the account state). A request failed
  // at once takes the road of its answer.
  Status send_account_request(changes::Scope& s, net::AccountRequestKind kind, const std::string& request_id,
                              net::HttpRequest request);
  // Records the request's result as the reply and marks the view `sync`.
  void finish_account_request(changes::Scope& s, const std::string& request_id, std::optional<std::string> error);
  // A request whose answer only ends it.
  void send_fire_and_forget(changes::Scope& s, net::HttpRequest request);
  // Writes "pending_sign_in" at the engine's now, or deletes it when no
  // sign-in is pending.
  Status save_pending_sign_in(changes::Scope& s);

  // Opening: restores the sign-in pending in "pending_sign_in" when the
  // record was written at most ten minutes before `now` and not after it;
  // any other record (expired, from the future, unreadable) is deleted.
  Status restore_pending_sign_in(store::Connection& c, int64_t now);
  // Opening: a new sign-in whose account state was still asked when the
  // engine closed (the account anonymous with a user) can never finish. Its
  // account is signed out again as a given-up sign-in's is, and the session
  // the host kept for it is ended when the host reports it.
  Status end_cut_off_sign_in(changes::Scope& s);
  // The token generation at which that was done, while no session has been
  // installed since: the session the host then reports is the cut-off one.
  std::optional<uint64_t> cut_off_generation;

  // A successful code check or code exchange: another user's account is
  // refused ("different_account"), a new sign-in asks for the account
  // state, and the same account signing in again picks up its sync.
  Status apply_sign_in_answer(changes::Scope& s, SignInSession session, const std::string& request_id);

  // ---- Ending a session

  // Tells the server (the replica goes, the session signs out) when a
  // session exists, then forgets the session.
  void server_sign_out(changes::Scope& s, const store::SyncMeta& meta);
  // Drops the session in memory and with the host (`clear_secrets`) and
  // cancels what depended on it; the stored account is not touched.
  void forget_session(changes::Scope& s);
  // POST "/api/auth/sign_out" with this access token as an `http` effect
  // "quiet-{n}" that nothing waits for.
  void send_quiet_sign_out(changes::Scope& s, const std::string& access_token);
  // A signed-in request was refused for authentication: an account past
  // `confirm` must sign in again.
  Status mark_reauth_required(changes::Scope& s);
  // "upload" takes the local data into the account just signed into;
  // "cancel" signs that session out again and keeps the data apart.
  Status resolve_account_choice(changes::Scope& s, const std::string& request_id, std::string_view choice,
                                std::string_view name_suffix);

  // ---- The survey hand-off

  // After a sign-in whose answer asked for it, once: now, or after a
  // pending share-link join.
  Status maybe_start_survey(changes::Scope& s);
  // Bearer: asks the server for a hand-off code (its answer opens the
  // survey); web session: opens the survey page directly.
  void survey_handoff(changes::Scope& s, SurveyEntry entry);

  // ---- The assistants

  // Drops the assistants requests and resets the assistants state.
  void cancel_agent_requests(changes::Scope& s);
  // Loads the list again (after a disconnect), dropping any load under way;
  // nothing is sent unless the assistants can be asked for.
  Result<void, DomainError> request_agents_list(changes::Scope& s);
  // A disconnect finished: its result is recorded, and it is no longer under way.
  void set_agents_state(changes::Scope& s, const std::string& request_id, bool ok, std::optional<std::string> error,
                        uint32_t revoked, uint32_t deleted);

  // The answers of sign-in and account requests, and of the assistants'.
  Status apply_account_answer(changes::Scope& s, const net::HttpResult& result);
  Status apply_agents_answer(changes::Scope& s, const net::HttpResult& result);

  // The commands the route table gives the account service: the session the
  // host kept or established, sign-in and sign-out, the account itself, and
  // the assistants connected to it.
#define BX_OWNED_Account(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"

 private:
  bool web_session_mode() const { return net.mode == net::AuthMode::Cookie; }
  // Cookie mode with this CSRF text: the session is live and unblocked.
  void enter_web_session(std::optional<std::string> csrf);
  void cancel_dependent_requests(changes::Scope& s);
  Status apply_web_session_answer(changes::Scope& s, const net::HttpResult& result, const std::string& request_id);
  Status apply_account_state_answer(changes::Scope& s, const net::HttpResult& result, const std::string& request_id);
  // The session of a new sign-in given up before its account state was
  // known: signed out on the server and here, the account detached.
  Status end_abandoned_sign_in(changes::Scope& s);
  Status apply_deletion_answer(changes::Scope& s, const net::HttpResult& result, net::AccountRequestKind kind,
                               const std::string& request_id);
  Result<int64_t, DomainError> count_unsent_work(changes::Scope& s, const store::SyncMeta& meta);
  Result<void, DomainError> send_agents_request(changes::Scope& s, net::HttpRequest request,
                                                net::purpose::Agents purpose);
  Result<void, DomainError> send_agents_list_request(changes::Scope& s);
  Result<AgentsAvailability, DomainError> check_disconnect(changes::Scope& s, const std::string& request_id);
};

// The client kind the survey hand-off names for a platform: "ios",
// "android", "desktop" or "web".
std::string_view survey_client(std::string_view platform);

}  // namespace bx::account
