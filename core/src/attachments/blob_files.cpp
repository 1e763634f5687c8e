#include "attachments/blob_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "domain/try.h"
#include "ids/digest.h"
#include "json/text.h"
#include "platform/files.h"

namespace bx::attachments {

namespace {

namespace fs = std::filesystem;

DomainError too_large() { return DomainError::of(DomainError::Kind::AttachmentTooLarge); }

using Fd = platform::FileHandle;

// Opens a regular file for reading, never waiting on it (platform/files.h);
// the size is read from the open handle, so what is checked is what is
// read.
FileResult<Fd> open_regular(const std::string& path) {
  auto fd = platform::open_regular_file(path, O_RDONLY);
  if (!fd) return err(attachment_unavailable());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return err(attachment_unavailable());
  if (uint64_t(st.st_size) > kMaxAttachmentBytes) return err(too_large());
  return std::move(*fd);
}

// Reads the file to its end, handing each chunk to `sink`, and never more
// than one byte past the limit: a file that grew since its status was read
// is refused by the bytes read. Interrupted reads are retried.
template <class Sink>
FileResult<uint64_t> read_capped(int fd, Sink&& sink) {
  char buf[1 << 16];
  uint64_t total = 0;
  for (;;) {
    const uint64_t room = kMaxAttachmentBytes + 1 - total;
    const ssize_t n = ::read(fd, buf, size_t(std::min<uint64_t>(sizeof buf, room)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(attachment_unavailable());
    if (n == 0) return total;
    total += uint64_t(n);
    if (total > kMaxAttachmentBytes) return err(too_large());
    BX_TRY(sink(std::string_view(buf, size_t(n))));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

bool sync_fd(int fd) {
#ifdef F_FULLFSYNC
  if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
  return ::fsync(fd) == 0;
}

// A new file in the folder named ".bx-attachment-" and six random letters or
// digits, created exclusively; a name that exists is drawn again.
FileResult<std::pair<Fd, std::string>> create_temp(const fs::path& dir) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 64; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return err(attachment_unavailable());
    std::string name(kTempPrefix);
    for (unsigned char r : random) name += kAlphabet[r % 62];
    const std::string path = (dir / name).string();
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return std::pair<Fd, std::string>(std::move(fd), path);
    if (errno != EEXIST) break;
  }
  return err(attachment_unavailable());
}

}  // namespace

FileResult<CopiedBlob> copy_attachment_file(const std::string& source, const std::string& blob_dir) {
  BX_LET(Fd in, open_regular(source));
  std::error_code ec;
  const fs::path dir = fs::absolute(blob_dir, ec);
  if (ec) return err(attachment_unavailable());
  fs::create_directories(dir, ec);
  if (ec) return err(attachment_unavailable());
  BX_LET(auto temp, create_temp(dir));
  Fd& out = temp.first;
  const std::string& temp_path = temp.second;
  ids::Sha256Stream hash;
  auto copied = read_capped(in.get(), [&](std::string_view chunk) -> Result<void, DomainError> {
    hash.add(chunk);
    if (!write_all(out.get(), chunk)) return err(attachment_unavailable());
    return Ok{};
  });
  std::string digest;
  bool placed = false;
  if (copied && sync_fd(out.get())) {
    digest = ids::sha256_hex(hash.finish());
    // The same digest means the same bytes: replacing a blob that is there
    // changes nothing.
    placed = ::rename(temp_path.c_str(), (dir / digest).c_str()) == 0;
  }
  if (!placed) {
    ::unlink(temp_path.c_str());
    if (!copied) return err(std::move(copied).error());
    return err(attachment_unavailable());
  }
  // The rename is durable only once the folder's entry is on disk.
  Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 || !sync_fd(folder.get())) return err(attachment_unavailable());
  return CopiedBlob{std::move(digest), uint32_t(*copied)};
}

bool local_file_missing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return !S_ISREG(st.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

bool file_matches_sha256(const std::string& path, std::string_view sha256, uint64_t size) {
  auto in = open_regular(path);
  if (!in) return false;
  ids::Sha256Stream hash;
  auto read = read_capped(in->get(), [&](std::string_view chunk) -> Result<void, DomainError> {
    hash.add(chunk);
    return Ok{};
  });
  return read && *read == size && ids::sha256_hex(hash.finish()) == sha256;
}

std::optional<std::string> blob_path_for(const std::optional<std::string>& blob_dir, std::string_view sha256) {
  if (!blob_dir || !store::is_sha256_hex(sha256)) return std::nullopt;
  return (fs::path(*blob_dir) / sha256).string();
}

FileResult<std::string> attachment_blob_path(const std::optional<std::string>& blob_dir,
                                             const store::AttachmentRecord& record) {
  auto path = blob_path_for(blob_dir, record.sha256);
  if (!path || record.size > kMaxAttachmentBytes) return err(attachment_unavailable());
  return std::move(*path);
}

void empty_blob_dir(const std::optional<std::string>& blob_dir) {
  if (!blob_dir) return;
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
