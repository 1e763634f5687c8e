// Identifier texts: UUIDs written as 36 lowercase characters, hexadecimal
// digits in groups of 8-4-4-4-12. New rows and operations get time-ordered
// version 7 identifiers; rows that two devices must create independently
// under the same name (the next task of a repeat series) get name-based
// version 5 identifiers derived from an existing one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bx::ids {

using UuidBytes = std::array<uint8_t, 16>;

// The 16 bytes as an identifier text.
std::string format_uuid(const UuidBytes& b);

// The bytes of a UUID text in any standard form: 32 hexadecimal digits, the
// hyphenated 8-4-4-4-12 form, that form in braces or after "urn:uuid:";
// digits of either case. None for any other text.
std::optional<UuidBytes> parse_uuid(std::string_view text);

// Version 7: the low 48 bits of max(ms, 0) big-endian, then ten random bytes
// with the version and variant bits set.
std::string new_uuid_v7(int64_t ms, std::span<const uint8_t, 10> random);

// Version 5 (RFC 9562): SHA-1 of the namespace bytes and the name. None when
// the namespace is no UUID text.
std::optional<std::string> uuid_v5(std::string_view namespace_text, std::string_view name);

// The identifier of the next task of a repeat series: uuid_v5(id, "repeat").
std::optional<std::string> uuid_v5_repeat(std::string_view id);

// True when the text reads as a UUID whose version nibble is 5.
bool is_uuid_v5(std::string_view text);

}  // namespace bx::ids
