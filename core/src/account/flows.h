// The account service: the sign-in flows (e-mail code, browser sign-in,
// web session) and what they keep between requests. A sign-in in progress
// survives a restart in the device record "pending_sign_in", from which
// opening restores it.
#pragma once

#include <optional>
#include <string>

#include "json/read.h"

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
};

}  // namespace bx::account
