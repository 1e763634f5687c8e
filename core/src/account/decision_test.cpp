/*
 * Builds a stored account for each table row, asks for the sign-in decision and compares it with
 * the row. The rows cover a different user, a new sign-in and the same user returning.
 */
#include "account/decision.h"

#include <gtest/gtest.h>

namespace bx::account {
namespace {

using A = store::AccountState;
using K = SignInDecision::Kind;

// For rows that are not Reauthenticate, the last three columns are fillers and are not compared.
// The first ReauthRequired row for the same user sets both upload and acknowledgement, which shows
// that Uploading wins.
TEST(Decision, AgainstTheStoredAccount) {
  struct Case {
    A state;
    const char* stored_user;  // nullptr: none
    const char* user;
    bool step_up;
    bool upload, ack, synced_before;
    K kind;
    A restored;
    bool was_synced, restart;
  } cases[] = {
      {A::Synced, "u1", "u2", false, false, false, true, K::DifferentAccount, A::Synced, false, false},
      {A::ReauthRequired, "u1", "u2", false, false, false, true, K::DifferentAccount, A::Synced, false, false},
      {A::Confirm, "u1", "u2", false, false, false, false, K::NewSignIn, A::Synced, false, false},
      {A::Anonymous, nullptr, "u2", true, false, false, false, K::NewSignIn, A::Synced, false, false},
      {A::Synced, "u1", "u1", false, false, false, true, K::Reauthenticate, A::Synced, true, false},
      {A::Synced, nullptr, "u1", true, false, false, true, K::Reauthenticate, A::Synced, true, false},
      {A::Synced, nullptr, "u1", false, false, false, true, K::NewSignIn, A::Synced, false, false},
      {A::Uploading, "u1", "u1", false, true, false, false, K::NewSignIn, A::Synced, false, false},
      {A::ReauthRequired, "u1", "u1", false, true, true, true, K::Reauthenticate, A::Uploading, false, true},
      {A::ReauthRequired, "u1", "u1", false, false, true, true, K::Reauthenticate, A::Bootstrapping, false, true},
      {A::ReauthRequired, "u1", "u1", false, false, false, false, K::Reauthenticate, A::Bootstrapping, false, true},
      {A::ReauthRequired, "u1", "u1", false, false, false, true, K::Reauthenticate, A::Synced, false, false},
  };
  for (const Case& c : cases) {
    store::SyncMeta m = store::default_sync_meta();
    m.account_state = c.state;
    if (c.stored_user) m.user = store::User{c.stored_user, "e"};
    // An empty upload is enough, because the decision asks whether one is present and not what it
    // holds; the same goes for the sync time of 1 below.
    if (c.upload) m.upload = store::Upload{};
    if (c.ack) m.ack_upload_id = "up-1";
    if (c.synced_before) m.last_sync_at = 1;
    m.replica_id = "r1";
    const SignInDecision d = sign_in_account_decision(m, c.user, c.step_up);
    // Rows have no names, so the state and user identify a failing one.
    SCOPED_TRACE(testing::Message() << store::account_state_name(c.state) << " " << c.user);
    EXPECT_EQ(d.kind, c.kind);
    if (d.kind != K::Reauthenticate) continue;
    // The former replica has to come back with the decision, or the new session could not retire
    // it.
    EXPECT_EQ(d.replica_id, "r1");
    EXPECT_EQ(d.restored, c.restored);
    EXPECT_EQ(d.was_synced, c.was_synced);
    EXPECT_EQ(d.restart_snapshot, c.restart);
  }
}

}  // namespace
}  // namespace bx::account
