// Caller verification: before the helper touches a secret it proves that
// the process that started it is the application's own JavaScript runtime
// ("bun" in the bundle's Contents/MacOS, its working folder), running the
// application's main script (Contents/Resources/main.js), started by the
// bundle's launcher, not told to preload foreign code nor to take code from
// outside the bundle in place of its own (a config above the bundle that
// maps the script elsewhere, Bun's transpiler cache), and that the bundle
// holding the helper carries a valid signature of the maker's team for the
// request's service. The first failing check refuses with its reason.
//
// Processes are named by pid, which the system may reuse: the parent's and
// the grandparent's start times are recorded before the checks and looked
// at again after them, and any change refuses.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/child_process.h"
#include "platform/process_info.h"

namespace bx::keychain_helper {

// What the check reads of the system; tests stand in for it.
class CallerSystem {
 public:
  virtual ~CallerSystem() = default;
  virtual Result<std::string, std::string> own_exe() = 0;  // the running executable's path
  virtual pid_t parent_pid() = 0;
  virtual std::optional<std::string> exe_path(pid_t pid) = 0;
  virtual std::optional<platform::ProcessArgs> process_args(pid_t pid) = 0;
  virtual std::optional<std::string> working_folder(pid_t pid) = 0;
  virtual std::optional<platform::ProcessStat> process_stat(pid_t pid) = 0;
  // Resolved by the system; the error is its text.
  virtual Result<std::string, std::string> canonical(const std::string& path) = 0;
  // Whether anything is at the path, following links.
  virtual bool exists(const std::string& path) = 0;
  virtual std::optional<std::string> own_home() = 0;
  // Runs the signature verifier with these arguments.
  virtual Result<platform::ProgramExit, std::string> run_verifier(const std::vector<std::string>& args) = 0;
};

// The reason a helper built without the maker's signing key gives every
// caller.
inline constexpr std::string_view kNoSigningKey =
    "this helper trusts no signing key (built without BX_SIGNING_PUBLIC_KEY)";

// The system as it is, with the verifier at a fixed path.
std::unique_ptr<CallerSystem> system_of_this_process(std::string verifier_path);

// Verified, or the reason of the refusal. `team` is the maker's team
// identifier the bundle's signature must name.
Result<void, std::string> verify_caller(std::string_view service, CallerSystem& sys, std::string_view team);

// The pieces of the check.
// The nearest ancestor of a resolved path (the path itself first) whose name
// has the extension "app".
std::optional<std::string> bundle_root(std::string_view path);
// Names of loader and runtime variables that could make the caller run
// foreign code: the runtime's preloads and options, the loaders' variables,
// and the paths from which glibc or the runtime load code (conversion
// modules, module folders, code caches). Exact bytes: lower-case spellings
// are other variables.
bool is_denied_env_name(std::string_view name);
// The one variable that turns off Bun's transpiler cache, whose compiled
// code, kept outside the bundle, the runtime runs in place of the sources
// (of a large script such as a bundled application's). The caller must set
// it to "0", in every entry that names it.
inline constexpr std::string_view kTranspilerCache = "BUN_RUNTIME_TRANSPILER_CACHE_PATH";
bool transpiler_cache_off(const std::vector<std::pair<std::string, std::string>>& env);
// The first Bun configuration file the caller's runtime would read.
std::optional<std::string> find_bun_config(const std::vector<std::pair<std::string, std::string>>& env,
                                           const std::string& working_folder, CallerSystem& sys);
// The first tsconfig.json or jsconfig.json in a folder above the bundle
// (`root`, resolved) and above the script (its absolute path as the caller
// gave it), nearest first: the runtime takes the nearest one above its
// working folder or a module, and its "paths" can map any module, the
// script itself included, to a file of its own. Inside the bundle such a
// file is signed with the rest; above it, it is anyone's. How far one
// inside stops the search is the runtime's detail, so one above always
// counts.
std::optional<std::string> find_script_config(const std::string& script, const std::string& root,
                                              CallerSystem& sys);
// Equal component by component: repeated or trailing separators do not count.
bool same_path(std::string_view a, std::string_view b);
// The last line of a program's error output, trimmed.
std::string last_line(std::string_view output);

}  // namespace bx::keychain_helper
