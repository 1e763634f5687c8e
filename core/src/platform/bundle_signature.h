// Signatures of application bundles, the platform's stand-in for a code
// signature: an Ed25519 signature, made with a team's key, over the bundle's
// identifier, the team and a digest of every entry of the bundle (folders,
// files and links, by their paths), kept in
// "Contents/_CodeSignature/signature". Adding, removing or changing any entry
// outside that folder breaks the signature. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::platform {

struct BundleRequirement {
  std::string identifier;
  std::string team;
  bool operator==(const BundleRequirement&) const = default;
};

// The requirement text a verifier takes: anchor trusted and identifier "X"
// and certificate leaf[subject.OU] = "T". Neither text may hold a double
// quote or a backslash.
std::string requirement_text(const BundleRequirement& r);
std::optional<BundleRequirement> parse_requirement(std::string_view text);

using PublicKey = std::array<uint8_t, 32>;
// A key written as 64 hexadecimal digits.
std::optional<PublicKey> parse_public_key(std::string_view hex);

// Signs the bundle as `who` with the private key in a PEM file.
Result<void, std::string> sign_bundle(const std::string& bundle, const BundleRequirement& who,
                                      const std::string& private_key_pem);
// Whether the bundle is signed as `required` by the key `anchor` and
// unchanged since; the error says why not.
Result<void, std::string> verify_bundle(const std::string& bundle, const BundleRequirement& required,
                                        const PublicKey& anchor);

}  // namespace bx::platform
