// The requests of the sign-in and account flows, as the service's server
// takes them. Each is an HttpRequest without time-out, wait or headers;
// body keys are written in the order given here. Outside values that go
// into a path are encoded as one segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "net/http_request.h"

namespace bx::account {

// Per UTF-8 byte: A-Z, a-z, 0-9 and "*", "-", ".", "_" pass; a space
// becomes "+"; every other byte "%" and two upper-case hexadecimal digits.
std::string form_encode(std::string_view text);

// Appends `platform` (normalize_platform of the text) and, for a web
// session rather than bearer tokens, `session` = "cookie".
void add_platform_fields(json::Value& body, std::string_view platform, bool cookie_session);

// POST "/api/auth/otp" {email (trimmed)}.
net::HttpRequest otp_request(std::string_view email);
// POST "/api/auth/otp/verify" {challenge_id, code (trimmed), platform fields}.
net::HttpRequest otp_verify_request(std::string_view challenge_id, std::string_view code, std::string_view platform,
                                    bool cookie_session);
// POST "/api/auth/{provider}/exchange" {code, code_verifier, platform fields}.
net::HttpRequest oauth_exchange_request(std::string_view provider, std::string_view code, std::string_view verifier,
                                        std::string_view platform, bool cookie_session);
// POST "/api/auth/web_session" {refresh_token}.
net::HttpRequest web_session_request(std::string_view refresh_token);
// POST "/api/auth/sign_out", authorised.
net::HttpRequest sign_out_request();
// DELETE "/v1/replicas/{replica_id}", authorised; none for an id that
// cannot be a path segment (empty, "." or "..").
std::optional<net::HttpRequest> delete_replica_request(std::string_view replica_id);
// GET "/v1/account/state", authorised.
net::HttpRequest account_state_request();
// DELETE "/api/account", authorised.
net::HttpRequest delete_account_request();
// POST "/api/survey/handoff" {client, entry}, authorised.
net::HttpRequest survey_handoff_request(std::string_view client, std::string_view entry);

// The provider's start page, relative to the service's web origin:
// "/auth/{provider}/start?state=…&code_challenge=…&redirect_uri=…", the
// three values form-encoded. The challenge method is S256 by the server's
// contract and is not sent.
std::string oauth_start_url(std::string_view provider, std::string_view state, std::string_view challenge,
                            std::string_view redirect_uri);

}  // namespace bx::account
