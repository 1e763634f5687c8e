#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace bx::platform {
namespace {

namespace fs = std::filesystem;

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

// Only regular files are read, none is waited on, none past the limit. A
// FIFO without a writer would hold a blocking open; a link to a device
// would read without end.
TEST(Files, ReadingTakesRegularFilesOnly) {
  std::string t = (fs::temp_directory_path() / "bx-files-XXXXXX").string();
  const fs::path dir = mkdtemp(t.data());
  std::ofstream(dir / "ten") << "0123456789";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  const struct {
    const char* name;
    size_t limit;
    std::string want;
  } cases[] = {
      {"ten", 10, "read 0123456789"},
      {"ten", 9, "larger than 9 bytes"},
      {"missing", 10, "No such file or directory (os error 2)"},
      {"folder", 10, "Is a directory (os error 21)"},
      {"fifo", 10, "not a regular file"},
      {"zero", 10, "not a regular file"},
  };
  for (const auto& c : cases) {
    auto r = read_regular_file((dir / c.name).string(), c.limit);
    EXPECT_EQ(r ? "read " + *r : r.error().text, c.want) << c.name;
  }
  // For writing, a FIFO without a reader is refused the same way.
  auto w = open_regular_file((dir / "fifo").string(), O_WRONLY);
  EXPECT_EQ(w ? "opened" : w.error().text, "not a regular file");
  auto made = open_regular_file((dir / "new").string(), O_WRONLY | O_CREAT, 0600);
  ASSERT_TRUE(made);
  EXPECT_EQ(fcntl(made->get(), F_GETFL) & O_NONBLOCK, 0) << "blocking mode is back";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bx::platform
