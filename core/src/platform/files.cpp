/*
 * Path and descriptor helpers with failures carried as values. read_regular_file builds on
 * open_regular_file, whose FileHandle closes the descriptor on every early return.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace bx::platform {

std::string os_error_text(int errnum) {
  return std::generic_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

// Repeated and trailing slashes are skipped: for "/a//b/", end drops to 5, slash is found at 3 and
// stop moves to 2, giving "/a". For "/b", stop is 0 and the root is returned.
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

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  // Without this check, assigning a handle to itself would close its descriptor and lose it.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

int FileHandle::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

namespace {

FileFailure system_failure(int errnum) { return FileFailure{errnum, os_error_text(errnum)}; }
FileFailure not_regular() { return FileFailure{0, "not a regular file"}; }

}  // namespace

Result<FileHandle, FileFailure> open_regular_file(const std::string& path, int flags, mode_t mode) {
  if (has_nul(path)) return err(system_failure(EINVAL));
  FileHandle f(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
  if (f.get() < 0) {
    // Opening a FIFO for writing without a reader, a socket, or a device
    // without its driver: something that is there but no regular file.
    if (errno == ENXIO) return err(not_regular());
    return err(system_failure(errno));
  }
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return err(system_failure(errno));
  // A folder can be opened for reading without an error, so it is refused here with the code that
  // opening it for writing gives.
  if (S_ISDIR(st.st_mode)) return err(system_failure(EISDIR));
  if (!S_ISREG(st.st_mode)) return err(not_regular());
  // O_NONBLOCK was needed just for the open; the other status flags are kept.
  const int now = ::fcntl(f.get(), F_GETFL);
  if (now < 0 || ::fcntl(f.get(), F_SETFL, now & ~O_NONBLOCK) != 0) return err(system_failure(errno));
  return f;
}

Result<std::string, FileFailure> read_regular_file(const std::string& path, size_t max_bytes) {
  auto f = open_regular_file(path, O_RDONLY);
  if (!f) return err(std::move(f).error());
  std::string text;
  char buf[1 << 16];
  for (;;) {
    // One byte past the limit tells a file that is too long.
    const size_t left = max_bytes - text.size();
    // With a limit of 10, the first read asks for 11 bytes: getting 11 means too long, while a
    // file of exactly 10 ends at the next read. Comparing before adding 1 also avoids overflow for
    // the largest limit.
    const ssize_t n = ::read(f->get(), buf, left < sizeof buf ? left + 1 : sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(system_failure(errno));
    if (n == 0) return text;
    // Checking before the append keeps the text within max_bytes, so the subtraction for left
    // cannot wrap around.
    if (size_t(n) > max_bytes - text.size())
      return err(FileFailure{0, "larger than " + std::to_string(max_bytes) + " bytes"});
    text.append(buf, size_t(n));
  }
}

}  // namespace bx::platform
