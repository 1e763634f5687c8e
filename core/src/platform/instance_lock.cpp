#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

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
  // A FIFO at the path would hold the open until a reader came.
  auto file = open_regular_file(path, O_WRONLY | O_CREAT, 0666);
  if (!file) return err(std::move(file).error().text);
  if (::flock(file->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    return err(os_error_text(errno));
  }
  instance_lock = file->release();
  return true;
}

}  // namespace bx::platform
