#include "account/jwt.h"

#include "account/base64url.h"

#include <gtest/gtest.h>

namespace bx::account {
namespace {

TEST(Jwt, TheSubjectOfTheSecondSegment) {
  struct Case {
    const char* token;
    std::optional<std::string> subject;
  } cases[] = {
      {"h.eyJzdWIiOiJ1MSJ9.s", "u1"},
      {"h.eyJzdWIiOiJ1MiJ9IA==.s", "u2"},  // padded, white space after the value
      {"h.eyJzdWIiOiJ1MSJ9", std::nullopt},  // one "." only
      {"h.eyJzdWIiOjd9.s", std::nullopt},     // "sub" is not a text
      {"h.e$J9.s", std::nullopt},
      {"h.e.s", std::nullopt},
      {"..", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(jwt_subject(c.token), c.subject) << c.token;
  EXPECT_EQ(base64url_decode("-_8"), "\xfb\xff");
}

}  // namespace
}  // namespace bx::account
