#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/files.h"

namespace bx::platform {

namespace {

std::mutex lock_mutex;
int instance_lock = -1;  // set once, never cleared: the lock ends with the process

}  // namespace

Result<bool, std::string> lock_instance(const std::string& path) {
  std::lock_guard<std::mutex> guard(lock_mutex);
  if (instance_lock >= 0) return true;
  if (auto folder = folder_part(path); folder && !folder->empty()) BX_TRY(create_folders(*folder));
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return err(os_error_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return false;
    return err(os_error_text(e));
  }
  instance_lock = fd;
  return true;
}

}  // namespace bx::platform
