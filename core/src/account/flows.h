// The account service: the sign-in flows (e-mail code, browser sign-in,
// web session) and what they keep between requests. A sign-in in progress
// survives a restart in the device record "pending_sign_in", from which
// opening restores it.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "json/read.h"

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

struct Flows {
  std::optional<std::string> pending_challenge;  // the e-mail challenge id
  std::optional<OAuth> pending_oauth;

  // The commands the route table gives the account service: sign-in and
  // sign-out, the account itself, and the assistants connected to it.
  // Without a session each is refused.
#define BX_OWNED_Account(N) Result<void, DomainError> handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"
};

}  // namespace bx::account
