/*
 * Checks the parsers on fixed text and the readers on live processes. One test starts a child with
 * a known environment and polls it from outside; another compares what the readers say about the
 * test process with what the system calls say. The live tests need a mounted /proc, and the child
 * test needs /bin/sleep.
 */
#include "platform/process_info.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace bx::platform {
namespace {

TEST(ProcessInfo, StatFieldsAreCountedFromTheLastParenthesis) {
  // Counted from "S" as index 0, 42 is at index 1 and 987654 at index 19, the two places the
  // parser reads. The -1 between them is not parsed as a number, so it does no harm.
  const std::string tail = " S 42 7 7 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 1000 10";
  EXPECT_EQ(parse_process_stat("123 (bun) (x) y)" + tail), (ProcessStat{42, 987654}));
  EXPECT_EQ(parse_process_stat("123 (bun)"), std::nullopt);
  EXPECT_EQ(parse_process_stat("no parenthesis" + tail), std::nullopt);
}

TEST(ProcessInfo, EnvironmentEntriesSplitAtTheFirstEqualsSign) {
  // The length is given because a plain literal would end at its first NUL; the 11 bytes leave
  // "last" without a closing one.
  EXPECT_EQ(split_nul_list(std::string_view("a\0b=c\0\0last", 11)),
            (std::vector<std::string>{"a", "b=c", "", "last"}));
  EXPECT_EQ(split_env_entry("A=b=c"), (std::pair<std::string, std::string>{"A", "b=c"}));
  EXPECT_EQ(split_env_entry("=x"), (std::pair<std::string, std::string>{"", "x"}));
  EXPECT_EQ(split_env_entry("NOEQUALS"), std::nullopt);
}

// The loader and the runtime read every entry of the environment, so an
// empty one ends nothing: what follows it is read too.
TEST(ProcessInfo, EveryEnvironmentEntryIsReadPastAnEmptyOne) {
  const pid_t child = fork();
  if (child == 0) {
    const char* argv[] = {"sleep", "30", nullptr};
    const char* envp[] = {"A=1", "", "", "BUN_OPTIONS=--preload=x.js", "NOEQUALS", "B=2", nullptr};
    execve("/bin/sleep", const_cast<char**>(argv), const_cast<char**>(envp));
    // Reached only when execve fails. _exit keeps the forked copy from going on with the tests or
    // running the parent's exit handlers.
    _exit(127);
  }
  // Until the program has its arguments in place, the child shows this
  // one's environment, or none.
  std::optional<ProcessArgs> args;
  // Up to 5000 tries a millisecond apart. Matching the arguments shows that the new program is in
  // place, so the environment read with them is the one passed to execve.
  for (int i = 0; i < 5000; ++i, usleep(1000))
    if ((args = process_args(child)) && args->args == std::vector<std::string>{"sleep", "30"}) break;
  // The child is ended and reaped before the assertions, so a failing one leaves no process
  // behind.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->env, (std::vector<std::pair<std::string, std::string>>{
                           {"A", "1"}, {"BUN_OPTIONS", "--preload=x.js"}, {"B", "2"}}));
}

TEST(ProcessInfo, ThisProcessAsSeenFromOutside) {
  const pid_t self = getpid();
  auto own = own_exe_path();
  ASSERT_TRUE(own);
  EXPECT_EQ(exe_path(self), *own);
  EXPECT_EQ(working_folder(self), std::filesystem::current_path().string());
  auto stat = process_stat(self);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->parent, getppid());
  EXPECT_EQ(process_stat(self), stat);  // the start time stays put
  auto args = process_args(self);
  ASSERT_TRUE(args);
  EXPECT_EQ(args->args, own_args());
  ASSERT_FALSE(args->args.empty());
  // Linux process ids stay below 2^22, so no process can have this one.
  EXPECT_EQ(exe_path(999999999), std::nullopt);
  EXPECT_EQ(canonical_path("/tmp/../tmp/."), canonical_path("/tmp"));
  EXPECT_EQ(canonical_path(std::string("/tmp\0x", 6)), std::nullopt);
}

}  // namespace
}  // namespace bx::platform
