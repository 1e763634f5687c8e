/*
 * Looks for the file among this process's own descriptors first and probes for foreign locks
 * afterwards. The order matters: the probe opens and closes the file, which would drop POSIX locks
 * this process holds on it.
 */
#include "platform/file_in_use.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/files.h"

namespace bx::platform {

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool open_in_this_process(const struct stat& file) {
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> fds(opendir("/proc/self/fd"));
  if (!fds) return false;
  while (const dirent* e = readdir(fds.get())) {
    if (e->d_name[0] == '.') continue;
    struct stat st {};
    // stat follows the proc link to the open file itself, so a different path or a hard link to it
    // still matches.
    if (::stat((std::string("/proc/self/fd/") + e->d_name).c_str(), &st) == 0 && same_file(st, file)) return true;
  }
  return false;
}

// Only for a file this process has no descriptor of (see the header).
bool locked_by_another_process(const std::string& path) {
  FileHandle f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (f.get() < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;  // the whole file, past its end too
  // The kernel sets l_type to F_UNLCK when nothing conflicts. The zeroed struct also supplies the
  // zero l_pid this command requires.
  return ::fcntl(f.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

bool file_in_use(const std::string& path) {
  struct stat st {};
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return false;
  if (open_in_this_process(st)) return true;
  if (!S_ISREG(st.st_mode)) return false;
  return locked_by_another_process(path);
}

}  // namespace bx::platform
