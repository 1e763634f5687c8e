// base64url (RFC 4648, section 5) without padding: the alphabet of the
// sign-in secrets (PKCE verifier and challenge, OAuth state) and of the
// segments of an access token.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bx::account {

// Four characters per three bytes; a last group of one or two bytes gives
// two or three characters. Never padded.
std::string base64url_encode(std::span<const uint8_t> bytes);

// The bytes of base64url text (with or without "=" padding); none when a
// character is outside the alphabet or the length cannot be a whole text.
// Low bits left over in the last character are ignored.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace bx::account
