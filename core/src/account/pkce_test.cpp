/*
 * Checks the base64url codec and the PKCE helpers against fixed vectors and round trips, with
 * fixed bytes in place of random ones so that a run can be repeated.
 */
#include "account/pkce.h"

#include <gtest/gtest.h>

#include <array>

#include "account/base64url.h"

namespace bx::account {
namespace {

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(Base64url, EncodesWithoutPaddingAndDecodesBack) {
  // The lengths leave 0, 1 and 2 bytes over after groups of three, and the last two rows need "-"
  // and "_", which the standard alphabet writes as "+" and "/".
  struct Case {
    std::string_view raw, text;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd\xfc", "__79_A"}};
  for (const Case& c : cases) {
    EXPECT_EQ(base64url_encode(bytes(c.raw)), c.text);
    EXPECT_EQ(base64url_decode(c.text), std::string(c.raw));
  }
  // Decoding accepts padding although encoding writes none.
  EXPECT_EQ(base64url_decode("Zm8="), "fo");
  EXPECT_EQ(base64url_decode("Zm9vY"), std::nullopt);  // 4k+1 characters
  EXPECT_EQ(base64url_decode("Zm+v"), std::nullopt);   // the standard alphabet's "+"
}

TEST(Pkce, TheChallengeIsS256OfTheVerifier) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  std::array<uint8_t, 48> random{};
  // The cast wraps past 255: i = 37 gives 259, stored as 3.
  for (size_t i = 0; i < random.size(); ++i) random[i] = uint8_t(i * 7);
  const PkcePair p = make_pkce_pair(random);
  EXPECT_EQ(p.verifier.size(), 64u);
  EXPECT_EQ(p.challenge.size(), 43u);
  EXPECT_EQ(base64url_decode(p.verifier), std::string(random.begin(), random.end()));
  EXPECT_EQ(p.challenge, pkce_challenge(p.verifier));

  std::array<uint8_t, 24> state{};
  EXPECT_EQ(make_oauth_state(state), std::string(32, 'A'));
}

}  // namespace
}  // namespace bx::account
