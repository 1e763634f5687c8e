#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace bx {
namespace {

struct Narrow {
  int code;
};
// A wider error a narrow one converts to, as a store error becomes a domain one.
struct Wide {
  Wide() = default;
  Wide(Narrow n) : text("narrow " + std::to_string(n.code)) {}
  std::string text;
};

Result<std::unique_ptr<int>, Narrow> make(int v) {
  if (v < 0) return err(Narrow{v});
  return std::make_unique<int>(v);
}
Result<void, Narrow> check(int v) {
  if (v < 0) return err(Narrow{v});
  return Ok{};
}

// Two BX_LETs on one line, a move-only value, and an error of another type.
Result<int, Wide> sum(int a, int b) {
  BX_TRY(check(a + b));
  BX_LET(std::unique_ptr<int> x, make(a)); BX_LET(const std::unique_ptr<int> y, make(b));
  return *x + *y;
}

TEST(Result, LetAndTryPassTheFirstErrorUp) {
  auto both = sum(2, 3);
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, 5);
  EXPECT_EQ(sum(-4, 1).error().text, "narrow -3");  // the check's, before any value is made
  EXPECT_EQ(sum(5, -1).error().text, "narrow -1");
  EXPECT_EQ(sum(-1, 5).error().text, "narrow -1");
}

}  // namespace
}  // namespace bx
