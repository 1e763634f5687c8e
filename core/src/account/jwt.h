// The subject of an access token, read without checking its signature. It
// only ever serves to drop tokens that name another user than the stored
// account, which fails safe; it never grants anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bx::account {

// The token needs two "." at least; the text between the first two is read
// as base64url, then as JSON whose "sub" member must be a text.
std::optional<std::string> jwt_subject(std::string_view token);

}  // namespace bx::account
