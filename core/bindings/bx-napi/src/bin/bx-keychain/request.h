// The keychain helper's one request and its reply: the request read from
// the helper's standard input, the service name checked, the caller verified,
// one keychain operation run and one reply line written. The system pieces
// come in as functions, so that tests can stand in for them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::keychain_helper {

// At most this much of standard input is read; the rest is never looked at.
constexpr size_t kMaxInput = 1048576;

struct Req {
  std::string op;       // "get", "set" or "delete"
  std::string service;  // the keychain service, "com.brenvox.app" or longer
  std::string key;      // the item's account
  std::optional<std::string> value;  // what "set" stores
};
// An object with these keys (others ignored) or an array op, service, key
// [, value]. The error is the reader's message with its place.
Result<Req, std::string> read_req(std::string_view text);

struct HelperDeps {
  std::function<Result<void, std::string>(std::string_view service)> verify_caller;  // error: the reason
  std::function<Result<std::optional<std::string>, std::string>(std::string_view, std::string_view)> get;
  std::function<Result<void, std::string>(std::string_view, std::string_view, std::string_view)> set;
  std::function<Result<bool, std::string>(std::string_view, std::string_view)> remove;
};

// The reply line (with its line feed) for the bytes read from standard input,
// or for the read error's text. The service is checked before the caller,
// the caller before the operation: a refused caller learns nothing more.
std::string keychain_helper_reply(const Result<std::string, std::string>& input, const HelperDeps& deps);

}  // namespace bx::keychain_helper
