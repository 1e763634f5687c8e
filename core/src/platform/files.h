// Small file-system pieces the platform services share: the system's error
// text, the folder part of a path and creating a folder with its parents.
// Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bx::platform {

// "No such file or directory (os error 2)": the system's message for an
// errno value and the number.
std::string os_error_text(int errnum);

// The folder part of a path: none for an empty path or a root, the empty
// text for a bare file name.
std::optional<std::string> folder_part(std::string_view path);

// Creates the folder and every missing parent (0777 before the umask);
// existing folders are fine. The error is the system's text.
Result<void, std::string> create_folders(const std::string& folder);

// Whether a path text holds a NUL byte, which the system would silently
// take as its end.
inline bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace bx::platform
