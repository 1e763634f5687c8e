// Message digests from libcrypto: SHA-1 (name-based identifiers) and SHA-256
// (content addresses). Each takes the message as consecutive pieces so that
// callers need not join them first.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace bx::ids {

using Sha1 = std::array<uint8_t, 20>;
using Sha256 = std::array<uint8_t, 32>;

Sha1 sha1(std::initializer_list<std::string_view> pieces);
Sha256 sha256(std::initializer_list<std::string_view> pieces);

}  // namespace bx::ids
