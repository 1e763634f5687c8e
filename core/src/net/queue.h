// The host HTTP queue: the engine's network state. Every request to the
// server is sent here with a purpose; it leaves as an `http` effect with the
// id "net-{n}" (numbered from 1 at each open, never reused while the engine
// lives) and its answer comes back as a `complete` request, matched here to
// the request it answers and settled into an HttpResult for the owner of the
// purpose. Authorised requests carry the session's credentials, wait while
// the access token is refreshed, and are sent once more after a refresh when
// the server refused them with 401.
//
// Every operation appends the effects it makes (`http`, `cancel_http`,
// `save_secrets`) to the outcome being built, in order. When a request fails
// after such effects were made, the engine hands the dropped outcome back
// (keep_undelivered) and the next pump sends them again, so no request
// counts as out with the host that the host never received.
//
// The session's tokens live here, in memory. They reach the host only in
// `save_secrets`, in the `auth` of `http` effects and in the bodies of the
// requests that carry them; no view and no store table holds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "changes/outcome_builder.h"
#include "net/http_request.h"
#include "net/http_result.h"
#include "net/purpose.h"
#include "protocol/outcome/auth.h"
#include "protocol/request/http_answer.h"

namespace bx::net {

struct SessionTokens {
  std::string access;
  std::string refresh;
  std::optional<int64_t> access_expires_at;  // ms since the epoch
  bool operator==(const SessionTokens&) const = default;
};

// "access_token" and "refresh_token" texts, "access_expires_at" an ISO time
// (absent when missing or unreadable); none without both texts.
std::optional<SessionTokens> parse_session_tokens(const json::Value& body);

// The most bytes of a token the host sends in a header: a header line of
// more is refused by common servers (8 KiB), and the whole header block by
// the others soon after.
inline constexpr size_t kMaxHeaderTokenBytes = 8192;

// Whether the host can send the token as a header value as it is (the
// access token in "Authorization: Bearer …", the CSRF token in
// "X-CSRF-Token"): at most kMaxHeaderTokenBytes bytes, each a visible
// ASCII character, a space or a tab. Anything else (a control character,
// CR, LF, NUL, a byte beyond ASCII) the host would refuse to send or send
// as other bytes. A token that fails this is never installed: receiving
// one is a failed sign-in or refresh.
bool sendable_in_header(std::string_view token);

// Bearer: the session authenticates with `tokens`. Cookie: with the web
// session's cookie, kept by the host, and an optional CSRF text.
enum class AuthMode : uint8_t { Bearer, Cookie };

struct ParkedRequest {
  HttpRequest request;
  RequestPurpose purpose;
  uint64_t token_generation = 0;    // when queued; for one in flight, when issued with auth
  uint64_t session_generation = 0;  // when queued
  bool retried = false;             // sent once more after a 401
};

struct InFlightRequest {
  std::string id;
  ParkedRequest entry;
};

// The running token refresh; its answer is matched before the in-flight list.
struct Refresh {
  std::string id;
  uint64_t token_generation = 0;  // when it started
  bool retry = false;             // the second attempt
};

struct Queue {
  std::optional<SessionTokens> tokens;
  std::vector<InFlightRequest> in_flight;
  std::vector<ParkedRequest> parked;
  std::optional<Refresh> refresh;
  AuthMode mode = AuthMode::Bearer;
  std::optional<std::string> csrf;  // cookie mode
  uint64_t token_generation = 0;    // raised when new tokens are installed or a refresh succeeds
  uint64_t session_generation = 0;  // raised when the session is dropped or replaced
  uint64_t request_counter = 0;     // the last number used in an id
  bool web_session_ready = false;   // cookie mode: the web session is established and loaded
  bool blocked = false;             // the server refused the refresh; cleared by new tokens

  // Effects of failed requests, sent again by the next pump.
  std::vector<effect::Http> undelivered;
  bool secrets_unsaved = false;

  // The session has credentials: bearer tokens, or a loaded web session.
  bool has_credentials() const;
  // ... and the server has not refused them.
  bool usable() const { return has_credentials() && !blocked; }

  // Queues the request. A request without auth is issued at once; one with
  // auth fails at once (a result with the reauth flag) without a usable
  // session, waits while a refresh runs or the bearer token expires within
  // a minute of `now` (starting the refresh), and is issued otherwise. The
  // results are those settled at once; the caller routes them like answers.
  HttpResults send_request(HttpRequest request, RequestPurpose purpose, int64_t now, changes::OutcomeBuilder& o);

  // Gives the request the next id, queues its `http` effect and puts it in
  // flight.
  void issue_request(ParkedRequest entry, Auth auth, changes::OutcomeBuilder& o);
  // Issues the request with the session's auth, or settles it as failed
  // with the reauth flag when the session cannot authorise.
  std::optional<HttpResult> attach_auth(ParkedRequest entry, changes::OutcomeBuilder& o);

  // Token refresh: POST "/api/auth/refresh" with the refresh token (bearer)
  // or POST "/api/auth/web_session/refresh" (cookie).
  void start_token_refresh(bool retry, changes::OutcomeBuilder& o);
  // Starts a refresh unless one runs; without a usable session every parked
  // request fails instead.
  HttpResults ensure_token_refresh(changes::OutcomeBuilder& o);
  // Releases the parked requests after a refresh: those of the current
  // session go out with the current auth, the others fail with the reauth flag.
  HttpResults finish_token_refresh(changes::OutcomeBuilder& o);
  // Every parked request, failed with the flag, in order.
  HttpResults release_parked_requests(bool reauth);
  // A new token pair: handed to the host to keep, unblocks the session.
  void install_tokens(SessionTokens t, changes::OutcomeBuilder& o);
  // Replaces the tokens without handing them to the host (they came from
  // it): unblocks the session and raises the token generation.
  void set_tokens(std::optional<SessionTokens> t);

  // The host answered request `id`: the results to route (none for an id
  // no request waits for). A 401 to an authorised request is sent once more
  // after a token refresh.
  HttpResults complete(const std::string& id, const HttpAnswer& answer, changes::OutcomeBuilder& o);

  // Drops the requests whose purpose is in `kinds`: each one in flight
  // queues `cancel_http`, parked ones go without effect.
  void cancel_requests(PurposeKinds kinds, changes::OutcomeBuilder& o);
  // ... whose purpose matches.
  void cancel_requests_where(const std::function<bool(const RequestPurpose&)>& match, changes::OutcomeBuilder& o);

  // A request failed and its outcome was dropped: the `http` effects of
  // requests still waiting for their answer, and the secrets handed over,
  // are kept for the next pump.
  void keep_undelivered(std::vector<Effect>& dropped);
  // The pump's first step: sends them again (a request cancelled meanwhile
  // is not), and the current secrets unless the outcome already hands some.
  void reissue_undelivered(changes::OutcomeBuilder& o);

 private:
  HttpResults finish_refresh(const std::optional<HttpReply>& answer, changes::OutcomeBuilder& o);
  bool waits_for(const std::string& id) const;
};

}  // namespace bx::net
