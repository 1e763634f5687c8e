/*
 * Compares the user who signed in with the stored account and returns at the first rule that fits,
 * so the order of the tests matters. The stored record is only read.
 */
#include "account/decision.h"

namespace bx::account {

SignInDecision sign_in_account_decision(const store::SyncMeta& stored, std::string_view user_id, bool step_up) {
  using A = store::AccountState;
  using K = SignInDecision::Kind;
  const A state = stored.account_state;
  const bool past_confirm = state != A::Anonymous && state != A::Confirm;
  if (stored.user && stored.user->id != user_id && past_confirm) return {K::DifferentAccount};

  SignInDecision d{K::Reauthenticate};
  d.replica_id = stored.replica_id;
  // With a stored user the ids decide; step_up counts only when none is stored.
  if (state == A::Synced && (stored.user ? stored.user->id == user_id : step_up)) {
    d.restored = A::Synced;
    d.was_synced = true;
    return d;
  }
  if (state == A::ReauthRequired) {
    const bool uploading = stored.upload.has_value();
    const bool bootstrapping = stored.ack_upload_id.has_value() || !stored.last_sync_at.has_value();
    // An unfinished upload outranks a missing acknowledgement.
    d.restored = uploading ? A::Uploading : bootstrapping ? A::Bootstrapping : A::Synced;
    d.restart_snapshot = uploading || bootstrapping;
    return d;
  }
  return {K::NewSignIn};
}

}  // namespace bx::account
