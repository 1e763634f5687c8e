#include "attachments/blob_files.h"

#include <filesystem>
#include <system_error>

#include "json/text.h"
#include "store/attachment.h"

namespace bx::attachments {

void empty_blob_dir(const std::optional<std::string>& blob_dir) {
  if (!blob_dir) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(*blob_dir, ec);
  if (ec) return;
  // Stepping with an error code: the range form throws.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    std::error_code ignored;
    if (json::is_valid_utf8(name) && (store::is_sha256_hex(name) || name.starts_with(kTempPrefix)))
      fs::remove(path, ignored);
  }
}

}  // namespace bx::attachments
