/*
 * Checks identifiers, ordering suffixes, the random stream and the digests, mostly against fixed
 * answers. Where the output is random, the tests check its form and that values differ. The helper
 * hex turns byte arrays into text so that expected values can be written as strings.
 */
#include "ids/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "ids/digest.h"
#include "ids/position_suffix.h"
#include "ids/random.h"

namespace bx::ids {
namespace {

// With zero random bytes, only the time, version and variant digits show in the text.
constexpr std::array<uint8_t, 10> kZeros{};

std::string hex(std::span<const uint8_t> b) {
  static constexpr char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

TEST(UuidV7, LayoutOfTimeVersionAndVariant) {
  EXPECT_EQ(new_uuid_v7(0, kZeros), "00000000-0000-7000-8000-000000000000");
  // Negative times clamp to 0; times past 48 bits keep their low 48 bits.
  EXPECT_EQ(new_uuid_v7(-5, kZeros).substr(0, 13), "00000000-0000");
  // Bit 48 is dropped and 0x0102 remains.
  EXPECT_EQ(new_uuid_v7((int64_t(1) << 48) + 0x0102, kZeros).substr(0, 13), "00000000-0102");
  EXPECT_EQ(new_uuid_v7(0x0123456789ab, kZeros).substr(0, 13), "01234567-89ab");

  constexpr std::array<uint8_t, 10> ones{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // All random bits set shows the masks: 0xff becomes 0x7f in byte 6 and 0xbf in byte 8, while the
  // other random bytes stay ff.
  EXPECT_EQ(new_uuid_v7(0, ones), "00000000-0000-7fff-bfff-ffffffffffff");
  constexpr std::array<uint8_t, 10> seq{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Distinct bytes show where each one lands: 1 and 2 give "7102", 3 and 4 give "8304", and the
  // rest follow in order.
  EXPECT_EQ(new_uuid_v7(0, seq), "00000000-0000-7102-8304-05060708090a");
}

// All identifiers share one millisecond, so they differ by their random bytes alone. Place 14
// holds the version digit and place 19 the variant digit, which is 8, 9, a or b because its top
// two bits are 10.
TEST(UuidV7, RandomIdsAreWellFormedAndDistinct) {
  RandomStream r = RandomStream::from_entropy();
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = new_uuid_v7(1'700'000'000'000, r.bytes<10>());
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '7');
    EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-');
    EXPECT_EQ(id.substr(0, 13), "018bcfe5-6800");
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(UuidV5, MatchesRfcAndAcceptsEveryNamespaceForm) {
  // RFC 9562's name-based example: the DNS namespace and "www.example.com".
  EXPECT_EQ(uuid_v5("6ba7b810-9dad-11d1-80b4-00c04fd430c8", "www.example.com"),
            "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  const std::string ns = "0190b6f2-1c3d-7a4e-8f00-123456789abc";
  const auto want = uuid_v5(ns, "repeat");
  EXPECT_EQ(want, "714e8f5d-e482-5a96-961c-bd1f4b32be22");
  EXPECT_EQ(uuid_v5_repeat(ns), want);
  // Upper case, no hyphens, braces and the URN prefix all stand for the same 16 bytes, so the
  // derived identifier must not change.
  for (const char* form : {"0190B6F2-1C3D-7A4E-8F00-123456789ABC", "0190b6f21c3d7a4e8f00123456789abc",
                           "{0190b6f2-1c3d-7a4e-8f00-123456789abc}",
                           "urn:uuid:0190b6f2-1c3d-7a4e-8f00-123456789abc"})
    EXPECT_EQ(uuid_v5(form, "repeat"), want) << form;
  // Some rows fail by length, such as the unclosed brace with 37 characters. Others have the right
  // 36 characters but a misplaced hyphen, a blank or a letter that is no hexadecimal digit.
  for (const char* bad : {"", "not a uuid", "0190b6f2-1c3d-7a4e-8f00-123456789ab",
                          "0190b6f2-1c3d-7a4e-8f00-123456789abcd", "0190b6f21-c3d-7a4e-8f00-123456789abc",
                          "{0190b6f2-1c3d-7a4e-8f00-123456789abc", "0190b6f2-1c3d-7a4e-8f00-12345678 abc",
                          "g190b6f2-1c3d-7a4e-8f00-123456789abc"})
    EXPECT_EQ(uuid_v5(bad, "repeat"), std::nullopt) << bad;
  EXPECT_EQ(uuid_v5_repeat("x"), std::nullopt);
}

TEST(UuidV5, VersionTest) {
  EXPECT_TRUE(is_uuid_v5(*uuid_v5_repeat("00000000-0000-7000-8000-000000000000")));
  EXPECT_TRUE(is_uuid_v5("2ED6657D-E927-568B-95E1-2665A8AEA6A2"));
  EXPECT_FALSE(is_uuid_v5(new_uuid_v7(5, kZeros)));
  EXPECT_FALSE(is_uuid_v5("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  // A cut text is no UUID, even though its version digit is present.
  EXPECT_FALSE(is_uuid_v5("2ed6657d-e927-568b"));
  // The variant is not looked at.
  EXPECT_TRUE(is_uuid_v5("2ed6657d-e927-568b-05e1-2665a8aea6a2"));
}

TEST(PositionSuffix, DigitsOfBothBytes) {
  EXPECT_EQ(format_position_suffix(0, 0), "01");
  EXPECT_EQ(format_position_suffix(61, 60), "zz");
  // Both bytes wrap here: 62 mod 62 is 0, and 1 + 61 mod 61 is 1.
  EXPECT_EQ(format_position_suffix(62, 61), "01");
  EXPECT_EQ(format_position_suffix(255, 255), "7C");
  // Runs through every value of the second byte, since a "0" in that place would end a key in a
  // zero.
  for (int b = 0; b < 256; ++b) EXPECT_NE(format_position_suffix(0, uint8_t(b))[1], '0');
}

TEST(RandomStream, IsTheChaCha20KeystreamOfRfc8439) {
  // RFC 8439 A.1, test vectors 1 and 2: the all-zero key and nonce, blocks 0
  // and 1, drawn in pieces that cross the internal buffer's refills.
  const std::array<uint8_t, 32> key{};
  RandomStream r(key);
  std::array<uint8_t, 128> got{};
  r.fill(std::span(got).first(10));
  r.fill(std::span(got).subspan(10));
  EXPECT_EQ(hex(std::span(got).first(64)),
            "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
            "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586");
  EXPECT_EQ(hex(std::span(got).subspan(64)),
            "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
            "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f");
  // Later draws continue the stream without repeating it.
  std::array<uint8_t, 1500> more{};
  // This draw covers stream bytes 128 to 1627 and so passes the buffer ends at 512, 1024 and 1536.
  r.fill(more);
  RandomStream again(key);
  std::array<uint8_t, 1628> whole{};
  // One single draw must give the same bytes as the three separate ones: how a caller splits its
  // requests does not alter the stream.
  again.fill(whole);
  EXPECT_EQ(hex(std::span(whole).subspan(128)), hex(more));
}

// Each stream takes its own key from the system; two equal 32-byte draws would mean that the keys
// are not fresh.
TEST(RandomStream, EntropyKeyedStreamsDiffer) {
  auto a = RandomStream::from_entropy().bytes<32>();
  auto b = RandomStream::from_entropy().bytes<32>();
  EXPECT_NE(a, b);
}

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(hex(sha1({"abc"})), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex(sha256({"abc"})), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Cutting the message differently, even with an empty piece, must not change the digest.
  EXPECT_EQ(sha256({"a", "", "bc"}), sha256({"abc"}));
}

}  // namespace
}  // namespace bx::ids
