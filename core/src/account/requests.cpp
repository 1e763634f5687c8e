/*
 * Builds the HTTP requests of sign-in, account and survey as plain values; nothing here sends them
 * or keeps state between calls. A builder with a body fills a JSON object key by key and moves it
 * into new_http_request, whose last argument says whether the request needs authorisation: false
 * for calls that obtain a session, true for those that act within one. The start page is the
 * exception, a bare URL string for the browser.
 */
#include "account/requests.h"

#include "account/checks.h"
#include "base/percent.h"
#include "store/number_text.h"

namespace bx::account {

namespace {

using net::new_http_request;

// The copy into a std::string gives the JSON value characters of its own, so a body does not
// depend on the caller's view once the builder has returned.
json::Value text(std::string_view s) { return json::Value(std::string(s)); }
std::string trimmed(std::string_view s) { return std::string(store::trim_unicode_space(s)); }

}  // namespace

// Not for paths: "+" stands for a space only in form and query text, so "a b" gives "a+b" here.
std::string form_encode(std::string_view text) { return percent_encode(text, "*-._", Space::Plus); }

// The body must already be an object. Callers run this last, so these keys follow the flow's own.
void add_platform_fields(json::Value& body, std::string_view platform, bool cookie_session) {
  body.set("platform", normalize_platform(platform));
  if (cookie_session) body.set("session", "cookie");
}

net::HttpRequest otp_request(std::string_view email) {
  json::Value body = json::Value::object();
  body.set("email", trimmed(email));
  return new_http_request("POST", "/api/auth/otp", std::move(body), false);
}

net::HttpRequest otp_verify_request(std::string_view challenge_id, std::string_view code, std::string_view platform,
                                    bool cookie_session) {
  json::Value body = json::Value::object();
  body.set("challenge_id", text(challenge_id));
  // Only the code is trimmed, so " 123456 " goes out as "123456"; the challenge id is sent back
  // unchanged.
  body.set("code", trimmed(code));
  add_platform_fields(body, platform, cookie_session);
  return new_http_request("POST", "/api/auth/otp/verify", std::move(body), false);
}

net::HttpRequest oauth_exchange_request(std::string_view provider, std::string_view code, std::string_view verifier,
                                        std::string_view platform, bool cookie_session) {
  json::Value body = json::Value::object();
  body.set("code", text(code));
  // The verifier must go out exactly as it was made: under PKCE the server hashes it and compares
  // the result with the challenge from the start page.
  body.set("code_verifier", text(verifier));
  add_platform_fields(body, platform, cookie_session);
  // The provider is one of two fixed names; encoding keeps them as they are.
  return new_http_request("POST", "/api/auth/" + net::encode_path_segment(provider) + "/exchange", std::move(body),
                          false);
}

net::HttpRequest web_session_request(std::string_view refresh_token) {
  json::Value body = json::Value::object();
  body.set("refresh_token", text(refresh_token));
  return new_http_request("POST", "/api/auth/web_session", std::move(body), false);
}

net::HttpRequest sign_out_request() { return new_http_request("POST", "/api/auth/sign_out", std::nullopt, true); }

std::optional<net::HttpRequest> delete_replica_request(std::string_view replica_id) {
  // An id such as ".." could climb out of the replicas path, so callers must be ready for no
  // request at all.
  auto segment = net::path_segment(replica_id);
  if (!segment) return std::nullopt;
  return new_http_request("DELETE", "/v1/replicas/" + *segment, std::nullopt, true);
}

net::HttpRequest account_state_request() { return new_http_request("GET", "/v1/account/state", std::nullopt, true); }

net::HttpRequest delete_account_request() { return new_http_request("DELETE", "/api/account", std::nullopt, true); }

net::HttpRequest survey_handoff_request(std::string_view client, std::string_view entry) {
  json::Value body = json::Value::object();
  body.set("client", text(client));
  body.set("entry", text(entry));
  return new_http_request("POST", "/api/survey/handoff", std::move(body), true);
}

std::string oauth_start_url(std::string_view provider, std::string_view state, std::string_view challenge,
                            std::string_view redirect_uri) {
  // The provider goes in unencoded, so the caller must have checked it against the fixed names
  // first.
  return "/auth/" + std::string(provider) + "/start?state=" + form_encode(state) +
         "&code_challenge=" + form_encode(challenge) + "&redirect_uri=" + form_encode(redirect_uri);
}

}  // namespace bx::account
