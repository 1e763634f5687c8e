// A bundle's launcher for the helper's tests: starts a program as the real
// launcher starts the runtime, and waits for it.
//
//   launcher [--cwd DIR] [--env NAME=VALUE]... [--unset NAME]... -- PROGRAM ARG...
//
// The program gets this process's environment without its LD_* variables
// (sanitizer builds set some, which the helper would rightly refuse), with
// BUN_RUNTIME_TRANSPILER_CACHE_PATH=0 as the application's launcher sets it,
// then the --env entries as given (an empty one too), without the --unset
// names, and DIR as its working folder. Exits with its status.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char kCacheOff[] = "BUN_RUNTIME_TRANSPILER_CACHE_PATH=0";

bool named(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

int main(int argc, char** argv) {
  std::string cwd;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_", 3) != 0 && !named(*e, "BUN_RUNTIME_TRANSPILER_CACHE_PATH")) env.emplace_back(*e);
  env.emplace_back(kCacheOff);
  std::vector<std::string> unset;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--cwd") == 0 && i + 1 < argc) cwd = argv[++i];
    else if (std::strcmp(argv[i], "--env") == 0 && i + 1 < argc) env.emplace_back(argv[++i]);
    else if (std::strcmp(argv[i], "--unset") == 0 && i + 1 < argc) unset.emplace_back(argv[++i]);
    else return 64;
  }
  if (i + 1 >= argc) return 64;
  for (const std::string& name : unset)
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return named(e, name); }), env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(65);
    execve(argv[i + 1], argv + i + 1, envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 70;
}
