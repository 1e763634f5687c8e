// Authentication and token refresh on the queue.
#include "hlc/iso_time.h"
#include "json/writer.h"
#include "net/answer_bounds.h"
#include "net/queue.h"

namespace bx::net {

// Both tokens must be strings or there is no pair at all. The expiry is optional: without a text
// there, the pair is still returned with no expiry set.
std::optional<SessionTokens> parse_session_tokens(const json::Value& body) {
  const json::Value* access = body.find("access_token");
  const json::Value* refresh = body.find("refresh_token");
  if (!access || !access->is_string() || !refresh || !refresh->is_string()) return std::nullopt;
  SessionTokens t{access->as_string(), refresh->as_string(), std::nullopt};
  if (const json::Value* at = body.find("access_expires_at"); at && at->is_string())
    t.access_expires_at = hlc::parse_iso_time_ms(at->as_string());
  return t;
}

// Bytes above 0x7F fail whether char is signed or not: they are either negative or greater than
// 0x7E.
bool sendable_in_header(std::string_view token) {
  if (token.size() > kMaxHeaderTokenBytes) return false;
  for (const char c : token)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// Returns a result only when the request cannot be sent; nullopt means it was issued and its
// answer comes later through complete().
std::optional<HttpResult> Queue::attach_auth(ParkedRequest entry, changes::OutcomeBuilder& o) {
  if (!usable()) return failed_result(std::move(entry.purpose), true);
  Auth auth = mode == AuthMode::Bearer ? Auth::bearer(tokens->access) : Auth::cookie(csrf);
  // Noted at sending, so that complete() can tell a 401 against the current tokens, which needs a
  // refresh, from one against older tokens, which only needs sending again.
  entry.token_generation = token_generation;
  issue_request(std::move(entry), std::move(auth), o);
  return std::nullopt;
}

// The id comes from the same counter as those of ordinary requests, so complete() can recognise
// the refresh by id alone.
void Queue::start_token_refresh(bool retry, changes::OutcomeBuilder& o) {
  ++request_counter;
  std::string id = "net-" + std::to_string(request_counter);
  effect::Http h;
  h.id = id;
  h.method = "POST";
  if (mode == AuthMode::Bearer) {
    h.path = "/api/auth/refresh";
    json::Value body = json::Value::object();
    body.set("refresh_token", tokens ? tokens->refresh : std::string());
    json::Writer w;
    w.value(body);
    h.body = w.take();
    h.auth = Auth::none();
  } else {
    h.path = "/api/auth/web_session/refresh";
    h.auth = Auth::cookie(csrf);
  }
  o.effects.push_back(std::move(h));
  // The generation kept here shows finish_refresh whether the tokens were replaced while the
  // refresh ran.
  refresh = Refresh{std::move(id), token_generation, retry};
}

HttpResults Queue::ensure_token_refresh(changes::OutcomeBuilder& o) {
  // One refresh serves every parked request, so a second 401 simply waits for it.
  if (refresh) return {};
  if (!usable()) return release_parked_requests(true);
  start_token_refresh(false, o);
  return {};
}

HttpResults Queue::release_parked_requests(bool reauth) {
  HttpResults results;
  results.reserve(parked.size());
  for (ParkedRequest& p : parked) results.push_back(failed_result(std::move(p.purpose), reauth));
  parked.clear();
  return results;
}

HttpResults Queue::finish_token_refresh(changes::OutcomeBuilder& o) {
  std::vector<ParkedRequest> waiting = std::move(parked);
  parked.clear();
  HttpResults results;
  for (ParkedRequest& p : waiting) {
    // A request from an earlier session must not go out with the present session's tokens.
    if (p.session_generation != session_generation) {
      results.push_back(failed_result(std::move(p.purpose), true));
    } else if (auto failed = attach_auth(std::move(p), o)) {
      results.push_back(std::move(*failed));
    }
  }
  return results;
}

void Queue::install_tokens(SessionTokens t, changes::OutcomeBuilder& o) {
  // The effect copies both tokens before the next line moves them away.
  o.effects.push_back(effect::SaveSecrets{t.refresh, t.access});
  set_tokens(std::move(t));
}

// Raising the generation makes the answer of a refresh already running count as outdated.
void Queue::set_tokens(std::optional<SessionTokens> t) {
  tokens = std::move(t);
  blocked = false;
  ++token_generation;
}

// Needs a running refresh, which complete() checks before calling.
HttpResults Queue::finish_refresh(const std::optional<HttpReply>& answer, changes::OutcomeBuilder& o) {
  const Refresh ran = std::move(*refresh);
  // Cleared before any branch, so that a retry can set a new one and no parked request waits on a
  // finished refresh.
  refresh.reset();
  // Tokens set meanwhile win: the answer is ignored, even a refusal, and the waiting requests go
  // out with the newer ones.
  if (token_generation != ran.token_generation) return finish_token_refresh(o);
  if (answer && (answer->status == 401 || answer->status == 403)) {
    blocked = true;
    return release_parked_requests(true);
  }
  // A 2xx that does not read (a captive portal's page) is tried once more,
  // as a failed refresh is; a web session's may come empty.
  if (answer && is_success(answer->status) && answers_nothing_else(*answer)) {
    if (mode == AuthMode::Cookie) {
      // No token text changes in cookie mode, but the step still marks requests sent earlier as
      // older than this refresh.
      token_generation = ran.token_generation + 1;
      return finish_token_refresh(o);
    }
    // A body without a full pair falls through to the retry below.
    if (auto t = parse_session_tokens(answer->body)) {
      // A token no request could carry, or a refresh token beyond any real
      // one, is refused as the server's refusal is: the user signs in
      // again, and nothing of it is kept.
      if (!sendable_in_header(t->access) || !fits(t->refresh, bounds::kTokenBytes)) {
        blocked = true;
        return release_parked_requests(true);
      }
      o.effects.push_back(effect::SaveSecrets{t->refresh, t->access});
      tokens = std::move(*t);
      token_generation = ran.token_generation + 1;
      return finish_token_refresh(o);
    }
  }
  // The second failure counts as a network failure: the requests fail without asking for a
  // sign-in, and the session is not blocked.
  if (ran.retry) return release_parked_requests(false);
  start_token_refresh(true, o);
  return {};
}

}  // namespace bx::net
