// The checks of what the user, the host and the browser hand to the sign-in
// flows: e-mail addresses, platform names, the addresses a browser sign-in
// may return to, and the callback it returns with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace bx::account {

// Surrounding Unicode white space aside: a non-empty part before the first
// "@" without white space, and after it a part without white space or a
// further "@" that holds a "." which is neither its first nor its last
// character.
bool is_valid_email(std::string_view text);

// Lower-cased (Unicode), keeping only 0-9, a-z, "_" and "-" and at most 32
// of them; "unknown" when that leaves nothing or does not begin with a-z.
std::string normalize_platform(std::string_view text);

// The service's own web pages a browser sign-in may return to: exact
// addresses of the secure web scheme. A setting; the defaults are these.
using WebCallbacks = std::vector<std::string>;
WebCallbacks default_web_callbacks();

// Exactly the application's own "brenvox://auth/callback", one of the web
// callbacks, or "http://127.0.0.1:{port}/auth/callback" with a port of 1024
// to 65535 written without a leading zero. No other host, no query, no
// trailing "/".
bool is_allowed_redirect_uri(std::string_view uri, const WebCallbacks& web);

// The value of `key` in the callback's query (after the first "?", or the
// whole text; cut at "#"), "+" read as a space and "%XX" as that byte,
// other "%" kept, the bytes read as UTF-8 with U+FFFD for invalid
// sequences. None when the key is missing or given twice.
std::optional<std::string> callback_query_value(std::string_view url, std::string_view key);

// The authorisation code of a browser sign-in's callback, or the error code:
// "state_mismatch" when the callback does not come back to an allowed
// address or does not carry exactly the expected state (compared in
// constant time); "rate_limited", "cancelled" (the user refused) or
// "unavailable" for a provider's error; "unavailable" without a code.
Result<std::string, std::string> parse_oauth_callback(std::string_view url, std::string_view expected_state,
                                                      const WebCallbacks& web);

}  // namespace bx::account
