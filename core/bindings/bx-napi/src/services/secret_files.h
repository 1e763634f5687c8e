// File secrets: a secret kept as a small file in a caller-given folder, its
// content sealed by the system's data-protection service. This platform has
// no such service, so the functions check names, find, read and delete files,
// and every sealing or unsealing answers "DPAPI is Windows-only". Any thread;
// the module calls them on the JavaScript thread.
//
// A file holds, with white space around it allowed, the standard base64 of
// the sealed blob (canonical, with "=" fill). Names are 1 to 64 bytes of
// "0"-"9", "a"-"z", "-", "." and "_", not only dots; anything else gives
// `secrets: bad name "{name}"` before any path is formed. Only a regular
// file of at most 1 MiB is read: anything else at the path fails with
// "secrets: not a regular file" or "secrets: larger than 1048576 bytes",
// without waiting on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::napi {

// None when the file does not exist; an existing file cannot be unsealed here.
Result<std::optional<std::string>, std::string> secret_file_get(std::string_view folder, std::string_view name);
// As secret_file_get, for the file in the folder's "secrets-encrypted".
Result<std::optional<std::string>, std::string> exact_secret_get(std::string_view folder, std::string_view name);
// Never succeeds here; nothing is written.
Result<void, std::string> secret_file_set(std::string_view folder, std::string_view name, std::string_view value);
// True when the file was removed, false when it did not exist.
Result<bool, std::string> secret_file_delete(std::string_view folder, std::string_view name);

bool is_secret_file_name(std::string_view name);
// Standard base64 with "=" fill, canonical (unused bits zero).
bool is_canonical_base64(std::string_view text);

}  // namespace bx::napi
