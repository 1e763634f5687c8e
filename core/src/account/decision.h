// What a successful sign-in means for the account the store is bound to:
// another user's account, a new sign-in, or the same account signing in
// again (which restores its sync state and retires its former replica).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/sync_meta.h"

namespace bx::account {

struct SignInDecision {
  enum class Kind : uint8_t { DifferentAccount, NewSignIn, Reauthenticate };
  Kind kind = Kind::NewSignIn;
  // Reauthenticate:
  std::optional<std::string> replica_id;  // the stored replica, retired by the new session
  store::AccountState restored = store::AccountState::Synced;
  bool was_synced = false;
  bool restart_snapshot = false;  // the stored snapshot progress is dropped
  bool operator==(const SignInDecision&) const = default;
};

// In order: a stored user other than the answer's while uploading,
// bootstrapping, synced or reauth_required is another account; synced with
// the same user (or a step-up with none stored) signs in again as synced;
// reauth_required signs in again as uploading (an upload in progress),
// bootstrapping (an upload waiting for its acknowledgement, or never
// synced) or synced; anything else is a new sign-in.
SignInDecision sign_in_account_decision(const store::SyncMeta& stored, std::string_view user_id, bool step_up);

}  // namespace bx::account
