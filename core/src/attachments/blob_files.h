// The blob folder's files: one per attachment content, named by the SHA-256
// of its bytes (64 lower-case hexadecimal digits), and the temporary files
// a copy writes before its rename (".bx-attachment-" and six characters).
#pragma once

#include <optional>
#include <string>

namespace bx::attachments {

inline constexpr std::string_view kTempPrefix = ".bx-attachment-";

// Removes every blob and temporary file of the folder; other files and the
// folder itself stay. Nothing is reported: a file that cannot be removed
// stays where it is.
void empty_blob_dir(const std::optional<std::string>& blob_dir);

}  // namespace bx::attachments
