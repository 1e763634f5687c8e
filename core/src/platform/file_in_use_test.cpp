#include "platform/file_in_use.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace bx::platform {
namespace {

namespace fs = std::filesystem;

// Whether another process sees a lock on the file (asked from a child).
bool locked_as_others_see_it(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock q {};
    q.l_type = F_WRLCK;
    q.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_GETLK, &q) == 0 && q.l_type != F_UNLCK ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileInUse, OpenHereOrLockedElsewhere) {
  std::string t = (fs::temp_directory_path() / "bx-inuse-XXXXXX").string();
  const fs::path dir = mkdtemp(t.data());
  const std::string path = (dir / "db").string();
  std::ofstream(path) << "data";
  EXPECT_FALSE(file_in_use(path));
  EXPECT_FALSE(file_in_use((dir / "missing").string()));

  // Held here with a lock of this process, as a SQLite connection holds its
  // database: seen, and asking does not drop the lock.
  const int fd = ::open(path.c_str(), O_RDWR);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  EXPECT_TRUE(file_in_use(path));
  EXPECT_TRUE(locked_as_others_see_it(path));
  ::close(fd);
  EXPECT_FALSE(file_in_use(path));

  // Locked by another process that keeps it.
  int ready[2], hold[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t other = fork();
  if (other == 0) {
    close(hold[1]);
    const int f = ::open(path.c_str(), O_RDWR);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0x40000000;  // where SQLite takes its locks, past the end
    l.l_len = 1;
    fcntl(f, F_SETLK, &l);
    (void)!write(ready[1], "r", 1);
    char c;
    (void)!read(hold[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(hold[0]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(file_in_use(path));
  close(hold[1]);
  waitpid(other, nullptr, 0);
  EXPECT_FALSE(file_in_use(path));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace bx::platform
