// What the system tells about processes, read from the proc file system:
// this process's command line, and for any process of the same user its
// executable, arguments and environment, working folder, parent and start
// time. Any thread; nothing is cached.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace bx::platform {

// The command line this process was started with, the program first; an
// argument that is not UTF-8 has its faults replaced by U+FFFD.
std::vector<std::string> own_args();

// The resolved path of this process's executable; the error is the
// system's text.
Result<std::string, std::string> own_exe_path();

// The path of a process's executable; none when it cannot be read or is not
// UTF-8. A deleted executable reads as its old path followed by " (deleted)".
std::optional<std::string> exe_path(pid_t pid);

// A process's working folder; none when it cannot be read or is not UTF-8.
std::optional<std::string> working_folder(pid_t pid);

struct ProcessArgs {
  std::vector<std::string> args;                           // the program first
  std::vector<std::pair<std::string, std::string>> env;  // in the process's order
};
// The arguments and the environment the process was started with (the
// environment as given to the program when it began: later changes of its
// own are not seen). Every environment entry is read, past empty ones; an
// entry without "=" is skipped. Texts are decoded as UTF-8 with faults
// replaced. None when either cannot be read.
std::optional<ProcessArgs> process_args(pid_t pid);

// The entries of a NUL-separated list; a last entry without its NUL counts.
std::vector<std::string> split_nul_list(std::string_view bytes);
// "NAME=value" split at the first "="; none without one.
std::optional<std::pair<std::string, std::string>> split_env_entry(std::string_view entry);

struct ProcessStat {
  pid_t parent = 0;
  uint64_t start_time = 0;  // clock ticks after boot: with the pid, names one process
  bool operator==(const ProcessStat&) const = default;
};
std::optional<ProcessStat> process_stat(pid_t pid);
// The fields of a /proc/<pid>/stat line (exposed for tests).
std::optional<ProcessStat> parse_process_stat(std::string_view line);

// The path resolved by the system (absolute, links and dot components
// resolved); none when it cannot be resolved.
std::optional<std::string> canonical_path(const std::string& path);

}  // namespace bx::platform
