// Small file-system pieces the platform services, the module and the
// attachments' files share: the system's error text, the folder part of a
// path, creating a folder with its parents, and opening and reading files
// that must be regular files without ever waiting on them. Any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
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

// A file descriptor, closed when the handle ends.
class FileHandle {
 public:
  explicit FileHandle(int fd = -1) : fd_(fd) {}
  FileHandle(FileHandle&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  FileHandle& operator=(FileHandle&& o) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
  int get() const { return fd_; }
  // Hands the descriptor over; the handle no longer closes it.
  int release();

 private:
  int fd_;
};

// Why a file was not opened or read: the system's error number (0 when there
// is none) and the text to show.
struct FileFailure {
  int errnum = 0;
  std::string text;
};

// Opens a file that must be a regular file (after following links) with
// open(2)'s `flags` (close-on-exec and no controlling terminal added),
// never waiting: the open does not block on a FIFO or device, the type is
// read from the opened descriptor (so what is checked is what is used), and
// blocking mode comes back before the handle is returned. A folder fails
// with the system's "Is a directory (os error 21)", a FIFO, device or socket
// with "not a regular file", any other failure with the system's text.
Result<FileHandle, FileFailure> open_regular_file(const std::string& path, int flags, mode_t mode = 0);

// The whole content of a regular file opened as above, never more than
// `max_bytes`: a longer file fails with "larger than {max_bytes} bytes",
// decided by the bytes read, so a file that grows meanwhile is caught too.
Result<std::string, FileFailure> read_regular_file(const std::string& path, size_t max_bytes);

}  // namespace bx::platform
