#include "attachments/blob_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace bx::attachments {
namespace {

namespace fs = std::filesystem;

TEST(BlobFiles, EmptyingRemovesOnlyBlobsAndTemporaryFiles) {
  const fs::path dir = fs::temp_directory_path() / ("bx-blobs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string blob(64, '0');
  const std::string names[] = {blob, ".bx-attachment-a1B2c3", "notes.txt", std::string(63, 'a'),
                               "A" + std::string(63, 'a')};
  for (const std::string& n : names) std::ofstream(dir / n) << "x";

  empty_blob_dir(dir.string());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"A" + std::string(63, 'a'), std::string(63, 'a'), "notes.txt"}));

  empty_blob_dir(std::nullopt);
  empty_blob_dir((dir / "missing").string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bx::attachments
