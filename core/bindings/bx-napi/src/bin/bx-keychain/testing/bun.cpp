// A bundle's runtime for the helper's tests: it "runs" its script by
// starting the helper as the application does, with a pipe for its
// standard input and its own standard output, writing one request and
// closing the pipe.
//
// BX_FAKE_HELPER: the helper's path (default: bx-keychain beside this
// program); BX_FAKE_REQUEST: the request text; BX_FAKE_EXIT_EARLY: leave
// without waiting for the helper, as a caller that ends during the check.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int, char** argv) {
  std::string helper;
  if (const char* h = std::getenv("BX_FAKE_HELPER")) {
    helper = h;
  } else {
    std::string self = argv[0];
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) self.assign(buf, size_t(n));
    helper = self.substr(0, self.rfind('/') + 1) + "bx-keychain";
  }
  const char* request = std::getenv("BX_FAKE_REQUEST");
  int in[2];
  if (pipe(in) != 0) return 70;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    char* args[] = {helper.data(), nullptr};
    execv(helper.c_str(), args);
    _exit(127);
  }
  close(in[0]);
  const std::string text = request ? request : "";
  if (!text.empty() && write(in[1], text.data(), text.size()) < 0) return 71;
  close(in[1]);
  if (std::getenv("BX_FAKE_EXIT_EARLY")) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 70;
}
