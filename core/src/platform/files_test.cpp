#include "platform/files.h"

#include <gtest/gtest.h>

namespace bx::platform {
namespace {

TEST(Files, FolderPart) {
  EXPECT_EQ(folder_part(""), std::nullopt);
  EXPECT_EQ(folder_part("/"), std::nullopt);
  EXPECT_EQ(folder_part("db.sqlite"), "");
  EXPECT_EQ(folder_part("/db.sqlite"), "/");
  EXPECT_EQ(folder_part("a/b/db.sqlite"), "a/b");
  EXPECT_EQ(folder_part("a//db.sqlite"), "a");
  EXPECT_EQ(folder_part("a/b/"), "a");
}

TEST(Files, OsErrorText) { EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)"); }

}  // namespace
}  // namespace bx::platform
