// Running a program of a fixed path as a child: no shell, no search of PATH,
// the arguments as given, an empty environment, standard input and output
// on the null device and standard error collected. Blocks until it exits.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace bx::platform {

struct ProgramExit {
  bool success = false;  // exited with status 0
  std::string error_output;
};

// The error is the system's text when the child cannot be started or
// waited for.
Result<ProgramExit, std::string> run_program(const std::string& path, const std::vector<std::string>& args);

}  // namespace bx::platform
