// The device record "pending_sign_in": {"challenge": the e-mail challenge id
// or null, "oauth": the browser sign-in or null, "at": ms of the write}. It
// holds the PKCE verifier in the clear, so it lives no longer than the
// sign-in it serves: deleted when none is pending, and restored at a start
// only within ten minutes of its write. A sign-in that had its session when
// the engine closed is not in it, and the start ends it instead.
#include "account/flows.h"
#include "base/checked.h"
#include "changes/account.h"
#include "changes/scope.h"
#include "domain/try.h"
#include "store/account_transitions.h"
#include "store/device_keys.h"
#include "store/error.h"
#include "store/key_values.h"
#include "store/transaction.h"

namespace bx::account {

namespace {

constexpr std::string_view kKey = store::device_key("pending_sign_in");
constexpr int64_t kRestoreWindowMs = 600000;

json::Value oauth_value(const OAuth& o) {
  json::Value v = json::Value::object();
  v.set("provider", o.provider);
  v.set("state", o.state);
  v.set("verifier", o.verifier);
  v.set("platform", o.platform);
  v.set("step_up", o.step_up);
  return v;
}

bool is_provider(std::string_view p) { return p == "apple" || p == "google"; }

}  // namespace

Status Flows::save_pending_sign_in(changes::Scope& s) {
  store::Statement statement = store::delete_device_value(kKey);
  if (pending_challenge || pending_oauth) {
    json::Value v = json::Value::object();
    v.set("challenge", pending_challenge ? json::Value(*pending_challenge) : json::Value(nullptr));
    v.set("oauth", pending_oauth ? oauth_value(*pending_oauth) : json::Value(nullptr));
    v.set("at", s.clock.now_ms);
    statement = store::put_device_value(kKey, v);
  }
  auto guard = s.store->lock();
  if (auto done = store::commit_statements(guard.conn(), {std::move(statement)}); !done)
    return err(store::store_error_to_domain(done.error()));
  return Ok{};
}

Status Flows::restore_pending_sign_in(store::Connection& c, int64_t now) {
  BX_LET(const std::optional<json::Value> record, domain::from_store(store::get_device_value(c, kKey)));
  if (!record) return Ok{};
  const json::Value& v = *record;

  const json::Value* at_value = v.find("at");
  const std::optional<int64_t> at = at_value ? at_value->get_i64() : std::nullopt;
  const std::optional<int64_t> age = at ? checked_sub(now, *at) : std::nullopt;
  if (age && *age >= 0 && *age < kRestoreWindowMs) {
    if (const json::Value* ch = v.find("challenge"); ch && ch->is_string()) pending_challenge = ch->as_string();
    if (const json::Value* o = v.find("oauth"); o && o->is_object()) {
      auto read = json::read_as<OAuth>(*o, json::Source::Parsed);
      // Only the two providers reach a path; a record changed on disk does not.
      if (read && is_provider(read->provider)) pending_oauth = std::move(read).value();
    }
  }
  if (pending_challenge || pending_oauth) return Ok{};
  if (auto done = store::commit_statements(c, {store::delete_device_value(kKey)}); !done)
    return err(store::store_error_to_domain(done.error()));
  return Ok{};
}

Status Flows::end_cut_off_sign_in(changes::Scope& s) {
  BX_LET(const store::SyncMeta meta, changes::load_account(s));
  if (meta.account_state != store::AccountState::Anonymous || !meta.user) return Ok{};
  if (auto detached = store::detach_from_account(*s.store); !detached)
    return err(DomainError::store(std::move(detached).error()));
  cut_off_generation = net.token_generation;
  return Ok{};
}

}  // namespace bx::account
