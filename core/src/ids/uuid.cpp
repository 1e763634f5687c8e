/*
 * Converts between 16 bytes and UUID text, and builds identifiers from a time with random bytes or
 * from a SHA-1 digest. Both builders fill a byte array, overwrite the high half of byte 6 with the
 * version and the top two bits of byte 8 with the variant, and finish in format_uuid.
 */
#include "ids/uuid.h"

#include "ids/digest.h"

namespace bx::ids {

namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 32 hexadecimal digits, skipping hyphens exactly at the places of
// the hyphenated form when `hyphens` is set.
std::optional<UuidBytes> read_digits(std::string_view s, bool hyphens) {
  // There are no bounds checks: the caller must pass 32 characters, or 36 with hyphens. The
  // hyphens fall before bytes 4, 6, 8 and 10, at text places 8, 13, 18 and 23.
  UuidBytes b{};
  size_t i = 0;
  for (size_t k = 0; k < 16; ++k) {
    if (hyphens && (k == 4 || k == 6 || k == 8 || k == 10)) {
      if (s[i] != '-') return std::nullopt;
      ++i;
    }
    const int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    b[k] = uint8_t(hi << 4 | lo);
    i += 2;
  }
  return b;
}

}  // namespace

std::string format_uuid(const UuidBytes& b) {
  // The string starts as all hyphens, so stepping over a place leaves one there.
  std::string s(36, '-');
  size_t i = 0;
  for (size_t k = 0; k < 16; ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) ++i;
    s[i++] = kHex[b[k] >> 4];
    s[i++] = kHex[b[k] & 15];
  }
  return s;
}

std::optional<UuidBytes> parse_uuid(std::string_view t) {
  constexpr std::string_view kUrn = "urn:uuid:";
  // The length alone selects the form; 38 is 36 plus braces, 45 is 36 plus the nine-character
  // prefix.
  switch (t.size()) {
    case 32: return read_digits(t, false);
    case 36: return read_digits(t, true);
    case 38:
      if (t.front() != '{' || t.back() != '}') return std::nullopt;
      return read_digits(t.substr(1, 36), true);
    case 45:
      if (t.substr(0, kUrn.size()) != kUrn) return std::nullopt;
      return read_digits(t.substr(kUrn.size()), true);
    default: return std::nullopt;
  }
}

// The time leads, so texts sort by millisecond; within one millisecond the order is random. Six of
// the 80 random bits give way to version and variant.
std::string new_uuid_v7(int64_t ms, std::span<const uint8_t, 10> r) {
  const uint64_t t = uint64_t(ms < 0 ? 0 : ms) & 0xFFFF'FFFF'FFFFull;
  UuidBytes b;
  for (int k = 0; k < 6; ++k) b[size_t(k)] = uint8_t(t >> (8 * (5 - k)));
  b[6] = uint8_t((r[0] & 0x0F) | 0x70);
  b[7] = r[1];
  b[8] = uint8_t((r[2] & 0x3F) | 0x80);
  for (size_t k = 3; k < 10; ++k) b[6 + k] = r[k];
  return format_uuid(b);
}

std::optional<std::string> uuid_v5(std::string_view namespace_text, std::string_view name) {
  const auto ns = parse_uuid(namespace_text);
  if (!ns) return std::nullopt;
  // The namespace is hashed as bytes, not as text, so every written form of it yields the same
  // identifier.
  const Sha1 h = sha1({std::string_view(reinterpret_cast<const char*>(ns->data()), ns->size()), name});
  UuidBytes b;
  // Only the first 16 of the 20 digest bytes are used.
  for (size_t k = 0; k < 16; ++k) b[k] = h[k];
  b[6] = uint8_t((b[6] & 0x0F) | 0x50);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  return format_uuid(b);
}

std::optional<std::string> uuid_v5_repeat(std::string_view id) { return uuid_v5(id, "repeat"); }

bool is_uuid_v5(std::string_view text) {
  const auto b = parse_uuid(text);
  return b && ((*b)[6] >> 4) == 5;
}

}  // namespace bx::ids
