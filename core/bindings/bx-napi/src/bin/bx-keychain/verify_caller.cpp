#include "bin/bx-keychain/verify_caller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"
#include "platform/bundle_signature.h"
#include "platform/files.h"

namespace bx::keychain_helper {

namespace {

std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    const size_t end = std::min(p.find('/', i), p.size());
    if (end > i) out.push_back(p.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out + std::string(name);
}

// The caller's environment value of `name`, the first entry that has it.
const std::string* env_value(const std::vector<std::pair<std::string, std::string>>& env, std::string_view name) {
  for (const auto& [k, v] : env)
    if (k == name) return &v;
  return nullptr;
}

// The components of an absolute path with "." and ".." taken lexically, as
// the runtime takes a script's path.
std::vector<std::string> lexical_components(std::string_view p) {
  std::vector<std::string> out;
  for (std::string_view c : components(p)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.emplace_back(c);
  }
  return out;
}

// Whether a path is the folder `root` or lies inside it.
bool within(std::string_view path, std::string_view root) {
  const auto p = components(path), r = components(root);
  return p.size() >= r.size() && std::equal(r.begin(), r.end(), p.begin());
}

class ThisSystem : public CallerSystem {
 public:
  explicit ThisSystem(std::string verifier) : verifier_(std::move(verifier)) {}
  Result<std::string, std::string> own_exe() override { return platform::own_exe_path(); }
  pid_t parent_pid() override { return getppid(); }
  std::optional<std::string> exe_path(pid_t pid) override { return platform::exe_path(pid); }
  std::optional<platform::ProcessArgs> process_args(pid_t pid) override { return platform::process_args(pid); }
  std::optional<std::string> working_folder(pid_t pid) override { return platform::working_folder(pid); }
  std::optional<platform::ProcessStat> process_stat(pid_t pid) override { return platform::process_stat(pid); }
  Result<std::string, std::string> canonical(const std::string& path) override {
    if (auto c = platform::canonical_path(path)) return *c;
    return err(platform::os_error_text(errno));
  }
  bool exists(const std::string& path) override {
    struct stat st;
    return !platform::has_nul(path) && ::stat(path.c_str(), &st) == 0;
  }
  std::optional<std::string> own_home() override {
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home)) return std::nullopt;
    return std::string(home);
  }
  Result<platform::ProgramExit, std::string> run_verifier(const std::vector<std::string>& args) override {
    return platform::run_program(verifier_, args);
  }

 private:
  std::string verifier_;
};

}  // namespace

std::unique_ptr<CallerSystem> system_of_this_process(std::string verifier_path) {
  return std::make_unique<ThisSystem>(std::move(verifier_path));
}

bool same_path(std::string_view a, std::string_view b) {
  const bool abs_a = !a.empty() && a[0] == '/', abs_b = !b.empty() && b[0] == '/';
  return abs_a == abs_b && components(a) == components(b);
}

std::optional<std::string> bundle_root(std::string_view path) {
  std::vector<std::string_view> parts = components(path);
  const std::string lead = !path.empty() && path[0] == '/' ? "/" : "";
  for (size_t n = parts.size(); n > 0; --n) {
    const std::string_view name = parts[n - 1];
    const size_t dot = name.rfind('.');
    if (name == ".." || dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "app") continue;
    std::string root = lead;
    for (size_t i = 0; i < n; ++i) root += std::string(parts[i]) + (i + 1 < n ? "/" : "");
    return root;
  }
  return std::nullopt;
}

namespace {

// Variables through which the caller's environment could put code into the
// runtime: by name, or (`prefix`) every name beginning so.
struct DeniedEnv {
  std::string_view name;
  bool prefix;
};
constexpr DeniedEnv kDeniedEnv[] = {
    {"NODE_OPTIONS", false},  // runtime options: modules required or imported first
    {"BUN_PRELOAD", false},   // modules run before the script
    {"BUN_OPTIONS", true},    // runtime options, --preload among them
    {"BUN_INSPECT", true},    // a debugger that runs what it is sent
    {"BUN_CONFIG", true},     // settings of the runtime
    {"DYLD_", true},          // the macOS loader's libraries and hooks
    {"LD_", true},            // the Linux loader's: LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT
    {"GCONV_PATH", false},    // glibc loads character-set conversion modules from it
    {"NODE_PATH", false},     // folders the runtime loads required modules from
    {"NODE_COMPILE_CACHE", false},  // compiled code taken in place of the sources
};

}  // namespace

bool is_denied_env_name(std::string_view name) {
  for (const DeniedEnv& d : kDeniedEnv)
    if (d.prefix ? name.substr(0, d.name.size()) == d.name : name == d.name) return true;
  return false;
}

std::optional<std::string> find_bun_config(const std::vector<std::pair<std::string, std::string>>& env,
                                           const std::string& working_folder, CallerSystem& sys) {
  std::vector<std::string> candidates = {join(working_folder, "bunfig.toml"), join(working_folder, ".bunfig.toml")};
  std::optional<std::string> home;
  if (const std::string* h = env_value(env, "HOME")) home = *h;
  else home = sys.own_home();
  if (home) {
    candidates.push_back(join(*home, ".bunfig.toml"));
    candidates.push_back(join(*home, ".config/.bunfig.toml"));
  }
  if (const std::string* xdg = env_value(env, "XDG_CONFIG_HOME")) candidates.push_back(join(*xdg, ".bunfig.toml"));
  for (const std::string& c : candidates)
    if (sys.exists(c)) return c;
  return std::nullopt;
}

bool transpiler_cache_off(const std::vector<std::pair<std::string, std::string>>& env) {
  bool off = false;
  for (const auto& [name, value] : env) {
    if (name != kTranspilerCache) continue;
    if (value != "0") return false;
    off = true;
  }
  return off;
}

std::optional<std::string> find_script_config(const std::string& script, const std::string& root,
                                              CallerSystem& sys) {
  // The folders above the script, by its path as given and by the bundle's
  // own, that are not inside the bundle; nearest first.
  std::vector<std::string> folders;
  const auto add_ancestors = [&](std::string_view path) {
    std::vector<std::string> parts = lexical_components(path);
    while (!parts.empty()) {
      parts.pop_back();
      std::string folder = "/";
      for (size_t i = 0; i < parts.size(); ++i) folder += parts[i] + (i + 1 < parts.size() ? "/" : "");
      auto real = sys.canonical(folder);
      if (within(real ? *real : folder, root)) continue;
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
  };
  add_ancestors(script);
  add_ancestors(root);
  for (const std::string& folder : folders)
    for (const char* name : {"tsconfig.json", "jsconfig.json"})
      if (std::string c = join(folder, name); sys.exists(c)) return c;
  return std::nullopt;
}

std::string last_line(std::string_view output) {
  std::string_view line = output;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (const size_t nl = line.rfind('\n'); nl != std::string_view::npos) line = line.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(trim_white_space(utf8_lossy(line)));
}

Result<void, std::string> verify_caller(std::string_view service, CallerSystem& sys, std::string_view team) {
  // Canonical, or as given when it cannot be resolved.
  auto given = [&](const std::string& p) {
    auto c = sys.canonical(p);
    return c ? std::move(c).value() : p;
  };

  // The parent and grandparent as they are now, to be compared at the end.
  const pid_t pid = sys.parent_pid();
  const auto parent_then = sys.process_stat(pid);
  const auto grandparent_then = parent_then ? sys.process_stat(parent_then->parent) : std::nullopt;

  auto own = sys.own_exe();
  if (!own) return err(std::move(own).error());
  auto resolved = sys.canonical(*own);
  if (!resolved) return err(std::move(resolved).error());
  const auto root = bundle_root(*resolved);
  if (!root) return err(std::string("helper is not inside an app bundle"));
  const std::string macos = join(*root, "Contents/MacOS");

  const auto parent_path = sys.exe_path(pid);
  if (!parent_path) return err(std::string("no parent path"));
  if (!same_path(given(*parent_path), given(join(macos, "bun"))))
    return err(std::string("caller is not this app's bun"));

  const auto args = sys.process_args(pid);
  if (!args) return err(std::string("cannot read the caller's arguments"));
  const auto cwd = sys.working_folder(pid);
  if (args->args.size() != 2) return err(std::string("caller runs another script"));
  std::string script = args->args[1];
  if (script.empty() || script[0] != '/') {
    // A relative script is the caller's, so it is resolved from the caller's
    // working folder, never from the helper's.
    if (!cwd) return err(std::string("cannot read the caller's working folder"));
    script = join(*cwd, script);
  }
  if (!same_path(given(script), given(join(*root, "Contents/Resources/main.js"))))
    return err(std::string("caller runs another script"));

  for (const auto& [name, value] : args->env)
    if (is_denied_env_name(name)) return err("caller environment sets " + name);
  if (!transpiler_cache_off(args->env)) return err(std::string("caller runs with Bun's transpiler cache on"));

  if (!cwd) return err(std::string("cannot read the caller's working folder"));
  const std::string folder = given(*cwd);
  if (!same_path(folder, given(macos))) return err(std::string("caller runs outside the app bundle"));
  if (auto config = find_bun_config(args->env, folder, sys))
    return err("a Bun config file could preload code: " + *config);
  if (auto config = find_script_config(script, *root, sys))
    return err("a tsconfig or jsconfig file could redirect the script: " + *config);

  const auto parent_now = sys.process_stat(pid);
  if (!parent_now) return err(std::string("no grandparent"));
  const auto launcher = sys.exe_path(parent_now->parent);
  if (!launcher || !same_path(given(*launcher), given(join(macos, "launcher"))))
    return err(std::string("caller was not started by this app's launcher"));

  const platform::BundleRequirement required{std::string(service), std::string(team)};
  auto verdict = sys.run_verifier({"--verify", "--strict", "-R=" + platform::requirement_text(required), *root});
  if (!verdict) return err(std::move(verdict).error());
  if (!verdict->success) return err("app bundle signature is not valid: " + last_line(verdict->error_output));

  // Still the same processes: the parent still ours and started when it
  // was, and its parent too.
  if (sys.parent_pid() != pid || !parent_then || sys.process_stat(pid) != parent_then || !grandparent_then ||
      sys.process_stat(parent_then->parent) != grandparent_then)
    return err(std::string("caller changed during the check"));
  return Ok{};
}

}  // namespace bx::keychain_helper
