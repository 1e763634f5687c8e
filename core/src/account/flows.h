// The account service: the sign-in flows (e-mail code, browser sign-in,
// web session) and what they keep between requests. A sign-in in progress
// survives a restart in the device record "pending_sign_in", from which
// opening restores it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "account/agents.h"
#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "json/read.h"
#include "net/queue.h"
#include "sync/service.h"

namespace bx::changes {
struct Scope;
}

namespace bx::account {

// A browser sign-in in progress.
struct OAuth {
  std::string provider;
  std::string state;
  std::string verifier;  // PKCE verifier: never logged or shown
  std::string platform;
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
  std::function<Result<void, DomainError>(changes::Scope&)> resume_pending_join;
  // Lets the import poll run again.
  std::function<Result<void, DomainError>(changes::Scope&)> rearm_import_poll;
};

using Status = Result<void, DomainError>;

struct Flows {
  Flows(net::Queue& net, sync::Service& sync) : net(net), sync(sync) {}
  Flows(const Flows&) = delete;
  Flows& operator=(const Flows&) = delete;

  net::Queue& net;
  sync::Service& sync;
  SessionHooks hooks;
  Agents agents;

  std::optional<std::string> pending_challenge;  // the e-mail challenge id
  std::optional<OAuth> pending_oauth;

  // A signed-in request was refused for authentication: an account past
  // `confirm` must sign in again.
  Result<void, DomainError> mark_reauth_required(changes::Scope& s);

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
  // The sign-in flows are not built yet, so no account request is ever
  // waited for.
  Result<void, DomainError> apply_account_answer(changes::Scope& s, const net::HttpResult& result);
  Result<void, DomainError> apply_agents_answer(changes::Scope& s, const net::HttpResult& result);

  // The commands the route table gives the account service: sign-in and
  // sign-out, the account itself, and the assistants connected to it.
  // `secrets_loaded` installs the session the host kept; until the sign-in
  // flows land the others are refused.
#define BX_OWNED_Account(N) Result<void, DomainError> handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"

 private:
  Result<void, DomainError> send_agents_request(changes::Scope& s, net::HttpRequest request,
                                                net::purpose::Agents purpose);
  Result<void, DomainError> send_agents_list_request(changes::Scope& s);
  Result<AgentsAvailability, DomainError> check_disconnect(changes::Scope& s, const std::string& request_id);
};

}  // namespace bx::account
