/*
 * Drives verify_caller and its path and environment helpers against an in-memory process tree, so
 * a refusal can be produced without real processes, files or signatures. A FakeSystem starts out
 * describing a caller that passes; a test alters its fields, runs check(), and compares the text
 * with "verified" or an exact reason. Because verify_caller stops at its first failing check, the
 * expected reasons also pin the order of the checks. The helpers are called directly at the end,
 * with the fake supplying files where they search for them.
 */
#include "bin/bx-keychain/verify_caller.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace bx::keychain_helper {
namespace {

using platform::ProcessArgs;
using platform::ProcessStat;

// Arbitrary but distinct pids, used as keys into the maps of FakeSystem.
constexpr pid_t kBun = 200, kLauncher = 100;
const std::string kRoot = "/Applications/T.app";
// Built from kRoot, so it must stay below it: constants in one source file are initialised in
// order of declaration.
const std::string kMacOS = kRoot + "/Contents/MacOS";

// A process tree as the application starts it: launcher -> bun -> helper.
struct FakeSystem : CallerSystem {
  std::string own = kRoot + "/Contents/MacOS/bx-keychain";
  pid_t parent = kBun;
  std::map<pid_t, std::string> exes = {{kBun, kMacOS + "/bun"}, {kLauncher, kMacOS + "/launcher"}};
  // The script must stay at args[1] and the cache entry at env[1], because cases below change both
  // by index. verify_caller accepts exactly two arguments.
  std::map<pid_t, ProcessArgs> args = {{kBun, {{"bun", kRoot + "/Contents/Resources/main.js"}, {{"HOME", "/home/u"}, {"BUN_RUNTIME_TRANSPILER_CACHE_PATH", "0"}}}}};
  std::map<pid_t, std::string> cwds = {{kBun, kMacOS}};
  // Each entry is the parent's pid, then the start time. The runtime's entry leads to the
  // launcher; the launcher needs an entry of its own, or the comparison after verification
  // refuses.
  std::map<pid_t, ProcessStat> stats = {{kBun, {kLauncher, 5000}}, {kLauncher, {1, 4000}}};
  // Whole paths only: a link for a folder does not resolve the paths beneath it, so each path a
  // test relies on needs its own entry.
  std::map<std::string, std::string> links;  // path -> what it resolves to
  std::set<std::string> files;
  platform::ProgramExit verdict{true, ""};
  std::vector<std::string> verifier_args;
  // Runs inside run_verifier, after the other checks have passed and before the processes are read
  // again. A change made here can therefore be noticed only by that final comparison.
  std::function<void()> during_verification;  // the world changing meanwhile

  Result<std::string, std::string> own_exe() override { return own; }
  pid_t parent_pid() override { return parent; }
  // Copies the entry out and answers nullopt for an unknown pid, so erasing a pid from a map is
  // how a case makes that one read fail.
  template <class M>
  static auto find(const M& m, pid_t pid) -> std::optional<typename M::mapped_type> {
    auto it = m.find(pid);
    if (it == m.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> exe_path(pid_t pid) override { return find(exes, pid); }
  std::optional<ProcessArgs> process_args(pid_t pid) override { return find(args, pid); }
  std::optional<std::string> working_folder(pid_t pid) override { return find(cwds, pid); }
  std::optional<ProcessStat> process_stat(pid_t pid) override { return find(stats, pid); }
  Result<std::string, std::string> canonical(const std::string& p) override {
    // Links are looked up first, then any path containing "/missing" fails, and everything else
    // counts as already canonical. ".." is not collapsed here.
    if (auto it = links.find(p); it != links.end()) return it->second;
    if (p.find("/missing") != std::string::npos) return err(std::string("No such file or directory (os error 2)"));
    return p;
  }
  bool exists(const std::string& p) override { return files.count(p) > 0; }
  // Differs from the caller's /home/u, so a test can tell whose home was searched.
  std::optional<std::string> own_home() override { return std::string("/home/helper"); }
  Result<platform::ProgramExit, std::string> run_verifier(const std::vector<std::string>& a) override {
    // Recorded before the hook and the verdict, so the arguments can be examined whatever the
    // outcome.
    verifier_args = a;
    if (during_verification) during_verification();
    return verdict;
  }

  // Reduces both outcomes to one string, so a success and a refusal are compared in the same way.
  std::string check() {
    auto r = verify_caller("com.brenvox.app", *this, "BXTESTTEAM");
    return r ? "verified" : r.error();
  }
};

TEST(VerifyCaller, TheApplicationsRuntimeIsServed) {
  FakeSystem sys;
  EXPECT_EQ(sys.check(), "verified");
  // The whole vector is compared, so a dropped flag or a changed order fails too. The requirement
  // carries the service and team that check() passes, and the bundle root comes last.
  EXPECT_EQ(sys.verifier_args,
            (std::vector<std::string>{"--verify", "--strict",
                                      "-R=anchor trusted and identifier \"com.brenvox.app\" and certificate "
                                      "leaf[subject.OU] = \"BXTESTTEAM\"",
                                      kRoot}));
  // A relative script is the caller's: it resolves from the caller's folder.
  sys.args[kBun].args[1] = "../Resources/main.js";
  // The script is joined to the caller's folder with its ".." kept, and this link plays the file
  // system's part in resolving it.
  sys.links[kMacOS + "/../Resources/main.js"] = kRoot + "/Contents/Resources/main.js";
  EXPECT_EQ(sys.check(), "verified");
  // Script configs inside the bundle are signed with it.
  sys.files = {kRoot + "/Contents/tsconfig.json", kRoot + "/Contents/Resources/jsconfig.json"};
  // Both folders lie within the root and are skipped, which leaves /Applications and / to be
  // searched.
  EXPECT_EQ(sys.check(), "verified");
}

TEST(VerifyCaller, EveryForeignCallerIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(FakeSystem&)> change;
    std::string reason;
  };
  const Case cases[] = {
      {"outside a bundle", [](FakeSystem& s) { s.own = "/usr/bin/bx-keychain"; }, "helper is not inside an app bundle"},
      {"a dot-app folder is no bundle", [](FakeSystem& s) { s.own = "/x/.app/bx-keychain"; },
       "helper is not inside an app bundle"},
      {"own path unresolved", [](FakeSystem& s) { s.own = "/missing/bx"; }, "No such file or directory (os error 2)"},
      {"parent gone", [](FakeSystem& s) { s.exes.erase(kBun); }, "no parent path"},
      {"another executable", [](FakeSystem& s) { s.exes[kBun] = "/usr/bin/bun"; }, "caller is not this app's bun"},
      {"another executable, and a preload",
       [](FakeSystem& s) {
         s.exes[kBun] = "/usr/bin/node";
         // Two things are wrong at once: the executable is compared before the environment is
         // read, so its reason is the one given.
         s.args[kBun].env.push_back({"LD_PRELOAD", "/tmp/x.so"});
       },
       "caller is not this app's bun"},
      {"arguments unreadable", [](FakeSystem& s) { s.args.erase(kBun); }, "cannot read the caller's arguments"},
      {"an extra argument", [](FakeSystem& s) { s.args[kBun].args.push_back("--inspect"); }, "caller runs another script"},
      {"another script", [](FakeSystem& s) { s.args[kBun].args[1] = kRoot + "/Contents/Resources/evil.js"; },
       "caller runs another script"},
      {"a relative script from elsewhere",
       [](FakeSystem& s) {
         s.args[kBun].args[1] = "main.js";
         // Joined to this folder, "main.js" is the right script, so the script check passes and
         // the later working folder check refuses.
         s.cwds[kBun] = kRoot + "/Contents/Resources";
       },
       "caller runs outside the app bundle"},
      {"a relative script, folder unreadable",
       [](FakeSystem& s) {
         s.args[kBun].args[1] = "main.js";
         // Without a folder the relative script cannot be resolved, so the refusal comes before
         // the script is compared or the environment examined.
         s.cwds.erase(kBun);
       },
       "cannot read the caller's working folder"},
      {"a preload", [](FakeSystem& s) { s.args[kBun].env.push_back({"LD_PRELOAD", ""}); },
       "caller environment sets LD_PRELOAD"},
      {"the transpiler cache on", [](FakeSystem& s) { s.args[kBun].env = {{"HOME", "/home/u"}}; },
       "caller runs with Bun's transpiler cache on"},
      {"the transpiler cache elsewhere",
       [](FakeSystem& s) { s.args[kBun].env[1].second = "/home/u/cache"; }, "caller runs with Bun's transpiler cache on"},
      {"the transpiler cache named twice",
       [](FakeSystem& s) { s.args[kBun].env.push_back({"BUN_RUNTIME_TRANSPILER_CACHE_PATH", ""}); },
       "caller runs with Bun's transpiler cache on"},
      {"another folder", [](FakeSystem& s) { s.cwds[kBun] = "/tmp"; }, "caller runs outside the app bundle"},
      {"a config in the folder", [](FakeSystem& s) { s.files.insert(kMacOS + "/bunfig.toml"); },
       "a Bun config file could preload code: " + kMacOS + "/bunfig.toml"},
      {"a config in the caller's home", [](FakeSystem& s) { s.files.insert("/home/u/.config/.bunfig.toml"); },
       "a Bun config file could preload code: /home/u/.config/.bunfig.toml"},
      {"a tsconfig beside the bundle", [](FakeSystem& s) { s.files.insert("/Applications/tsconfig.json"); },
       "a tsconfig or jsconfig file could redirect the script: /Applications/tsconfig.json"},
      {"a jsconfig at the top", [](FakeSystem& s) { s.files.insert("/jsconfig.json"); },
       "a tsconfig or jsconfig file could redirect the script: /jsconfig.json"},
      {"a script config above the script's path as given",
       [](FakeSystem& s) {
         s.args[kBun].args[1] = "/apps/T.app/Contents/Resources/main.js";
         s.links["/apps/T.app/Contents/Resources/main.js"] = kRoot + "/Contents/Resources/main.js";
         // The script's folders inside the bundle each resolve under the root and are skipped, so
         // /apps is the nearest folder left to search.
         s.links["/apps/T.app/Contents/Resources"] = kRoot + "/Contents/Resources";
         s.links["/apps/T.app/Contents"] = kRoot + "/Contents";
         s.links["/apps/T.app"] = kRoot;
         // /apps is above the path as given but not above the resolved bundle, so only the walk up
         // from the given path finds this file.
         s.files.insert("/apps/tsconfig.json");
       },
       "a tsconfig or jsconfig file could redirect the script: /apps/tsconfig.json"},
      {"no grandparent", [](FakeSystem& s) { s.stats.erase(kBun); }, "no grandparent"},
      {"not the launcher", [](FakeSystem& s) { s.exes[kLauncher] = "/bin/sh"; },
       "caller was not started by this app's launcher"},
      {"a bad signature", [](FakeSystem& s) { s.verdict = {false, "first line\r\n  the bundle is not signed \r\n"}; },
       "app bundle signature is not valid: the bundle is not signed"},
      {"the parent exits during the check",
       [](FakeSystem& s) { s.during_verification = [&s] { s.parent = 1; }; }, "caller changed during the check"},
      {"the parent's pid is reused",
       [](FakeSystem& s) { s.during_verification = [&s] { s.stats[kBun].start_time = 9999; }; },
       "caller changed during the check"},
      {"the grandparent's pid is reused",
       [](FakeSystem& s) { s.during_verification = [&s] { s.stats[kLauncher].start_time = 9999; }; },
       "caller changed during the check"},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps one change from leaking into the next. Hooks set by a case
    // hold a reference to it, so it must live until check() returns.
    FakeSystem sys;
    c.change(sys);
    EXPECT_EQ(sys.check(), c.reason) << c.name;
  }
}

TEST(VerifyCaller, Pieces) {
  EXPECT_EQ(bundle_root("/a/T.app/Contents/MacOS/bx"), "/a/T.app");
  // The search runs from the last component backwards, so the inner of two nested bundles is
  // found.
  EXPECT_EQ(bundle_root("/a/Outer.app/In.app/bx"), "/a/Outer.app/In.app");
  EXPECT_EQ(bundle_root("/a/T.app"), "/a/T.app");
  // A name whose only dot comes first has no extension, so ".app" does not count.
  EXPECT_EQ(bundle_root("/a/.app/bx"), std::nullopt);
  EXPECT_EQ(bundle_root("/a/T.apps/bx"), std::nullopt);

  // Each refused variable and why: it lets the caller's environment put
  // code into the runtime.
  const struct {
    const char* name;
    const char* why;
  } denied[] = {
      {"NODE_OPTIONS", "--require and --import run modules first"},
      {"BUN_PRELOAD", "modules run before the script"},
      {"BUN_OPTIONS", "--preload among the runtime's options"},
      {"BUN_CONFIG_X", "runtime settings"},
      {"BUN_INSPECT", "a debugger runs what it is sent"},
      {"DYLD_INSERT_LIBRARIES", "the macOS loader's preload"},
      {"LD_PRELOAD", "the Linux loader's preload"},
      {"LD_LIBRARY_PATH", "libraries found elsewhere"},
      {"LD_AUDIT", "loader hooks"},
      {"GCONV_PATH", "glibc loads conversion modules from it"},
      {"NODE_PATH", "folders required modules are loaded from"},
      {"NODE_COMPILE_CACHE", "compiled code taken in place of the sources"},
  };
  // BUN_CONFIG_X and DYLD_INSERT_LIBRARIES are matched by prefix, while names such as NODE_PATH
  // must match whole.
  for (const auto& d : denied) EXPECT_TRUE(is_denied_env_name(d.name)) << d.name << ": " << d.why;
  // Near misses: a longer name does not match an exact entry, case counts, and a prefix must stand
  // at the start, so OLD_PRELOAD passes although it contains "LD_".
  for (const char* allowed : {"NODE_OPTIONSX", "BUN_PRELOADED", "ld_preload", "HOME", "OLD_PRELOAD", "GCONV_PATHS",
                              "NODE_PATHS", "NODE_EXTRA_CA_CERTS", "TMPDIR", "LANG"})
    EXPECT_FALSE(is_denied_env_name(allowed)) << allowed;

  EXPECT_TRUE(same_path("/a//b/", "/a/b"));
  // The leading slash is compared apart from the components, which are a and b on both sides.
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  EXPECT_FALSE(same_path("/a/B", "/a/b"));
  EXPECT_EQ(last_line("one\ntwo\n"), "two");
  EXPECT_EQ(last_line(""), "");

  FakeSystem sys;
  sys.files = {"/home/helper/.bunfig.toml", "/xdg/.bunfig.toml"};
  EXPECT_EQ(find_bun_config({}, "/w", sys), "/home/helper/.bunfig.toml");  // the helper's own HOME
  // HOME in the caller's environment replaces the helper's own, so the file in /home/helper is not
  // considered. /h holds none, and the XDG folder is searched last.
  EXPECT_EQ(find_bun_config({{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/xdg"}}, "/w", sys), "/xdg/.bunfig.toml");
  // The same two files still exist, but nothing in this environment leads to either.
  EXPECT_EQ(find_bun_config({{"HOME", "/h"}}, "/w", sys), std::nullopt);
}

}  // namespace
}  // namespace bx::keychain_helper
