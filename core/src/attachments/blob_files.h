// The blob folder's files: one per attachment content, named by the SHA-256
// of its bytes (64 lower-case hexadecimal digits), and the temporary files
// a copy writes before its rename (".bx-attachment-" and six characters).
// None of this touches the store.
//
// Files are only ever read as regular files opened without blocking, so a
// pipe or a device named by a caller never stalls the engine thread, and a
// file is measured by the bytes read, never only by an earlier look at its
// size. Bytes reach a blob name only by a rename of a complete, synced
// temporary file, and the folder is synced after the rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "store/attachment.h"

namespace bx::attachments {

inline constexpr std::string_view kTempPrefix = ".bx-attachment-";
// The largest attachment: 25 × 1,048,576 bytes.
inline constexpr uint64_t kMaxAttachmentBytes = 26'214'400;

// The failure of an attachment whose bytes cannot be had or served.
inline DomainError attachment_unavailable() { return DomainError::of(DomainError::Kind::AttachmentUnavailable); }

template <class T>
using FileResult = Result<T, DomainError>;

struct CopiedBlob {
  std::string sha256;
  uint32_t size = 0;
  bool operator==(const CopiedBlob&) const = default;
};

// Copies the file at `source` into the folder (made when missing) under its
// blob name: AttachmentTooLarge past the limit, AttachmentUnavailable for
// anything that is not a readable regular file or any failure on the way.
// A failed copy leaves no file behind.
FileResult<CopiedBlob> copy_attachment_file(const std::string& source, const std::string& blob_dir);

// True when the path (links followed) names no regular file: it does not
// exist, a component is not a folder, or it is something else. Other
// failures (permission denied) count as present.
bool local_file_missing(const std::string& path);

// True when the file is a regular file holding exactly `size` bytes whose
// digest is `sha256` (compared byte for byte: an upper-case digest never
// matches).
bool file_matches_sha256(const std::string& path, std::string_view sha256, uint64_t size);

// blob folder / sha256, when there is a folder, the size is within the
// limit and the digest is a blob name; AttachmentUnavailable otherwise.
FileResult<std::string> attachment_blob_path(const std::optional<std::string>& blob_dir,
                                             const store::AttachmentRecord& record);

// blob folder / name for a name that is a blob name; none otherwise.
std::optional<std::string> blob_path_for(const std::optional<std::string>& blob_dir, std::string_view sha256);

// Removes every blob and temporary file of the folder; other files and the
// folder itself stay. Nothing is reported: a file that cannot be removed
// stays where it is.
void empty_blob_dir(const std::optional<std::string>& blob_dir);

}  // namespace bx::attachments
