// The secrets of a browser sign-in (PKCE with S256, RFC 7636, and the OAuth
// state), made from bytes of the engine's cryptographically secure random
// stream. The verifier never leaves the engine but in the code exchange's
// body; the provider only sees the challenge.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bx::account {

struct PkcePair {
  std::string verifier;   // 64 characters
  std::string challenge;  // 43 characters
};

// verifier = base64url of the 48 bytes; challenge = pkce_challenge of it.
PkcePair make_pkce_pair(std::span<const uint8_t, 48> random);

// base64url of the SHA-256 digest of the verifier's ASCII text.
std::string pkce_challenge(std::string_view verifier);

// base64url of the 24 bytes: 32 characters.
std::string make_oauth_state(std::span<const uint8_t, 24> random);

}  // namespace bx::account
