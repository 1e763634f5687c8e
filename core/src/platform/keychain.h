// The keychain: generic-password items named by a service and an account,
// kept by the Secret Service of the user's session (libsecret). An item
// carries exactly the attributes "service" and "account"; its secret is the
// value's bytes. Nothing is ever written to a plain file: without a
// reachable Secret Service every call fails with a keychain error.
//
// A scope keeps a program's items apart: with a non-empty `scope`, an item
// keeps its service and account under the attributes "{scope}.service" and
// "{scope}.account" instead, so no search of either kind can match an item
// of the other, whichever was written first. The tests' keychain helper,
// which trusts a key of the repository, keeps to a scope of its own, and
// the application's items (unscoped) never meet its.
//
// Statuses use the keychain's own numbering, so that error texts read
// "keychain get: {message} ({status})" on every platform. The calls block
// the calling thread for the round trips to the service; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::platform {

namespace keychain_status {
constexpr int32_t kSuccess = 0;
constexpr int32_t kItemNotFound = -25300;
constexpr int32_t kDuplicateItem = -25299;
constexpr int32_t kParam = -50;            // a parameter the service cannot take
constexpr int32_t kNotAvailable = -25291;  // no Secret Service is reachable
constexpr int32_t kNoSuchKeychain = -25294;
constexpr int32_t kInteractionNotAllowed = -25308;  // the keyring stays locked
constexpr int32_t kUserCanceled = -128;              // the unlock prompt was dismissed
constexpr int32_t kInternal = -26276;
}  // namespace keychain_status

// "{operation}: {message} ({status})", where message is the service's text
// or, without one, "error code {status}". Operations are "keychain get",
// "keychain set" and "keychain delete".
std::string keychain_error_text(std::string_view operation, int32_t status,
                                const std::optional<std::string>& message);

// The secret of the item, none when there is no such item. Stored bytes that
// are not UTF-8 give the decoder's error text (without the keychain prefix).
Result<std::optional<std::string>, std::string> keychain_get(std::string_view service,
                                                             std::string_view account,
                                                             std::string_view scope = {});
// Stores the value, replacing the secret of an existing item.
Result<void, std::string> keychain_set(std::string_view service, std::string_view account,
                                       std::string_view value, std::string_view scope = {});
// True when an item was deleted, false when there was none. An item the
// keyring keeps locked is not deleted: "keychain delete: the keyring is
// locked (-25308)", as reading it fails.
Result<bool, std::string> keychain_delete(std::string_view service, std::string_view account,
                                         std::string_view scope = {});

}  // namespace bx::platform
