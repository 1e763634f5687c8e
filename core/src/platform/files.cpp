#include "platform/files.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace bx::platform {

std::string os_error_text(int errnum) {
  return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

std::optional<std::string> folder_part(std::string_view path) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return std::nullopt;  // empty, or the root
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string_view::npos) return std::string();
  size_t stop = slash;
  while (stop > 0 && path[stop - 1] == '/') --stop;
  if (stop == 0) return std::string("/");
  return std::string(path.substr(0, stop));
}

Result<void, std::string> create_folders(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return err(os_error_text(ec.value()));
  return Ok{};
}

}  // namespace bx::platform
