/*
 * Turns bytes drawn by the caller into base64url texts; 48 bytes are 16 groups of three, each
 * giving four characters, hence the verifier's 64.
 */
#include "account/pkce.h"

#include "account/base64url.h"
#include "ids/digest.h"

namespace bx::account {

PkcePair make_pkce_pair(std::span<const uint8_t, 48> random) {
  std::string verifier = base64url_encode(random);
  // Must come before the return, which moves the verifier away.
  std::string challenge = pkce_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(ids::sha256({verifier})); }

std::string make_oauth_state(std::span<const uint8_t, 24> random) { return base64url_encode(random); }

}  // namespace bx::account
