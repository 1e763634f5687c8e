#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace bx::platform {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "bx-lock-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// The lock is held per process and never released, so every case takes it
// in a child of its own. Children answer through their exit status.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

int answer(const Result<bool, std::string>& r) { return !r ? 2 : *r ? 1 : 0; }

// A child that takes the lock and keeps it until `release` is closed.
struct Holder {
  pid_t pid = -1;
  int release = -1;
  explicit Holder(const std::string& path) {
    int ready[2], hold[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(hold), 0);
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);  // so that the parent's close is seen as the end
      const char got = char('0' + answer(lock_instance(path)));
      (void)!write(ready[1], &got, 1);
      char c;
      (void)!read(hold[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    char got = 0;
    EXPECT_EQ(read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, '1');
    close(ready[0]);
    release = hold[1];
  }
  void end() {
    close(release);
    waitpid(pid, nullptr, 0);
  }
};

TEST(InstanceLock, AnotherProcessSeesFalseUntilTheHolderEnds) {
  TempDir dir;
  const std::string path = (dir.path / "nested" / "app.lock").string();
  Holder first(path);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(in_child([&] { return answer(lock_instance(path)); }), 0);
  first.end();
  EXPECT_EQ(in_child([&] { return answer(lock_instance(path)); }), 1);
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(InstanceLock, OnceHeldEveryCallAnswersTrueWithoutTouchingFiles) {
  TempDir dir;
  const auto other = dir.path / "missing" / "other.lock";
  EXPECT_EQ(in_child([&] {
              if (answer(lock_instance((dir.path / "a.lock").string())) != 1) return 3;
              return answer(lock_instance(other.string()));
            }),
            1);
  EXPECT_FALSE(fs::exists(other.parent_path()));
}

TEST(InstanceLock, AFolderIsAnErrorAndLeavesTheSlotEmpty) {
  TempDir dir;
  EXPECT_EQ(in_child([&] {
              auto r = lock_instance(dir.path.string());
              if (r || r.error() != "Is a directory (os error 21)") return 3;
              return answer(lock_instance((dir.path / "a.lock").string()));
            }),
            1);
}

// Opening a FIFO for writing waits for a reader: the lock must never wait,
// and takes nothing but a regular file. A reader that comes and goes lets a
// waiting open through, so that waiting shows as a wrong answer, not a hang.
TEST(InstanceLock, AFifoIsRefusedAtOnce) {
  TempDir dir;
  const std::string path = (dir.path / "app.lock").string();
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::atomic<bool> done = false;
  std::thread reader([&] {
    while (!done) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const int answer_code = in_child([&] {
    auto r = lock_instance(path);
    if (r || r.error() != "not a regular file") return 3;
    // Nothing was taken: a regular file still locks.
    return answer(lock_instance((dir.path / "a.lock").string()));
  });
  done = true;
  reader.join();
  EXPECT_EQ(answer_code, 1);
}

// A program the application starts must not inherit the lock: after the
// holder ends, a child it left running does not keep the file locked.
TEST(InstanceLock, ChildrenDoNotInheritTheLock) {
  TempDir dir;
  const std::string path = (dir.path / "app.lock").string();
  int sleeper_pipe[2];
  ASSERT_EQ(pipe(sleeper_pipe), 0);
  const int holder = in_child([&] {
    if (answer(lock_instance(path)) != 1) return 3;
    int execd[2];
    if (pipe2(execd, O_CLOEXEC) != 0) return 4;
    const pid_t sleeper = fork();
    if (sleeper == 0) {
      execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(execd[1]);
    char c;
    (void)!read(execd[0], &c, 1);  // end of file once the sleeper has run exec
    (void)!write(sleeper_pipe[1], &sleeper, sizeof sleeper);
    return 0;
  });
  ASSERT_EQ(holder, 0);
  pid_t sleeper = -1;
  ASSERT_EQ(read(sleeper_pipe[0], &sleeper, sizeof sleeper), ssize_t(sizeof sleeper));
  EXPECT_EQ(in_child([&] { return answer(lock_instance(path)); }), 1);
  kill(sleeper, SIGKILL);
  close(sleeper_pipe[0]);
  close(sleeper_pipe[1]);
}

}  // namespace
}  // namespace bx::platform
