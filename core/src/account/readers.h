// The readers of the sign-in and account answers. Each turns whatever the
// server or the host gave into a value or one error code, lower-case
// snake_case: "network", "unavailable", "rate_limited", "invalid_email",
// "invalid_code", "reauth", or a non-empty text the server sent under
// "error" (its first 40 characters). None fails in any other way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/value.h"
#include "net/http_result.h"
#include "net/queue.h"
#include "store/sync_records.h"

namespace bx::account {

// A successful answer of a code check, a code exchange or a web-session
// exchange. At least one of tokens and csrf_token is present; the user id
// is never empty.
struct SignInSession {
  std::optional<net::SessionTokens> tokens;
  std::string user_id;
  std::string email;
  std::optional<std::string> csrf_token;
  bool survey_pending = false;
};

// A text member as it is; any other non-null value as its compact JSON
// text; null or absent as the empty text.
std::string text_field(const json::Value& object, std::string_view key);

// "user" with a non-empty "id", and tokens or a "csrf_token" text; none
// when the access token or the CSRF text is one the host could not send
// (net::sendable_in_header), or the user id or the refresh token is beyond
// its bound (net/answer_bounds.h). The e-mail address is cut to its bound.
std::optional<SignInSession> read_sign_in_session(const json::Value& body);

template <class T>
using AnswerRead = Result<T, std::string>;

// The challenge id of the e-mail code request. A success without one, or
// with one beyond the bound of an opaque handle, is "unavailable": no code
// could ever be checked against it.
AnswerRead<std::string> read_otp_answer(const net::HttpResult& answer);
// The session of a code check (`verify`) or of a browser code exchange.
AnswerRead<SignInSession> read_session_answer(const net::HttpResult& answer, bool verify);
// The session of a web-session exchange; one without a CSRF text is
// "unavailable".
AnswerRead<SignInSession> read_web_session_answer(const net::HttpResult& answer);

// The answer of a request without a result body.
struct PlainAnswer {
  enum class Kind : uint8_t { Ok, Reauth, Error };
  Kind kind = Kind::Ok;
  std::string error;  // Error's code
};
// A failure is reauth when the queue found no usable session, else
// "network"; a 2xx whose body is neither empty nor a JSON object (a captive
// portal's page) is "unavailable"; a 403 whose "error" is "reauth_required"
// asks for a fresh sign-in; any other refusal is answer_error_code.
PlainAnswer read_plain_answer(const net::HttpResult& answer);

// The body's "error" when it is a non-empty text, cut to 40 characters as
// net::classify_failed_answer cuts it; else "network" below status 500 and
// "unavailable" from 500 on.
std::string answer_error_code(uint16_t status, const json::Value& body);

// "has_data" only for exactly that "state", else "empty"; "lists" and
// "tasks" of "counts" as whole numbers (fraction dropped, saturating), 0
// when missing or not a number.
store::AccountCounts read_account_counts(const json::Value& body);

}  // namespace bx::account
