#include "command/command.h"

#include <gtest/gtest.h>

#include "json/scanner.h"

namespace bx {
namespace {
TEST(Command, Smoke) {
  auto v = json::parse_buffered(R"({"type":"add_task","request_id":"r","title":"t"})");
  ASSERT_TRUE(v);
  auto c = read_command(*v);
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->kind(), CommandKind::AddTask);
}
}  // namespace
}  // namespace bx
