// The helper as the application runs it: inside a signed bundle, started by
// the bundle's runtime, which its launcher started. Every foreign caller is
// refused; the application's own is served.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bin/bx-keychain/verify_caller.h"
#include "platform/bundle_signature.h"
#include "platform/keychain.h"

namespace bx::keychain_helper {
namespace {

namespace fs = std::filesystem;

const platform::BundleRequirement kApp{"com.brenvox.app", BX_SIGNING_TEAM};

// Runs a program with extra environment entries; answers its standard output.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return text;
}

std::string refused(const std::string& reason) { return "{\"ok\":false,\"error\":\"refused: " + reason + "\"}\n"; }

// A main script for the real runtime, as the application's asks the helper:
// the helper beside the runtime gets one request, and its reply goes to
// standard output after `label`.
std::string script(const std::string& label) {
  return "const { spawnSync } = require('node:child_process');\n"
         "const { dirname, join } = require('node:path');\n"
         "const helper = join(dirname(process.execPath), 'bx-keychain');\n"
         "const reply = spawnSync(helper, [], { input: process.env.BX_FAKE_REQUEST ?? '' });\n"
         "process.stdout.write('" + label + "' + reply.stdout);\n";
}

class Bundle : public ::testing::Test {
 protected:
  void SetUp() override { make(BX_HELPER_BIN); }
  // A bundle around the helper, with `runtime` as its bun, running `main`.
  void make(const std::string& helper, const std::string& runtime = BX_BUN_BIN,
            const std::string& main = "// the application\n") {
    std::string t = (fs::temp_directory_path() / "bx-bundle-XXXXXX").string();
    dir = mkdtemp(t.data());
    root = (dir / "T.app").string();
    macos = root + "/Contents/MacOS";
    fs::create_directories(macos);
    fs::create_directories(root + "/Contents/Resources");
    fs::copy_file(BX_LAUNCHER_BIN, macos + "/launcher");
    std::error_code linked;  // the real runtime is large: linked where the folders allow it
    fs::create_hard_link(runtime, macos + "/bun", linked);
    if (linked) fs::copy_file(runtime, macos + "/bun");
    fs::copy_file(helper, macos + "/bx-keychain");
    std::ofstream(root + "/Contents/Resources/main.js") << main;
    sign(test_key());
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  static std::string test_key() { return std::string(std::getenv("BX_TESTDATA")) + "/signing/test-team-key.pem"; }
  void sign(const std::string& key) { ASSERT_TRUE(platform::sign_bundle(root, kApp, key)); }

  // The application's start: launcher -> bun main.js in Contents/MacOS ->
  // the helper, given one request. `extra` options go to the launcher;
  // `bun_args` is the runtime's command line, its program first.
  std::string ask(const std::string& request, std::vector<std::string> extra = {},
                  std::vector<std::string> bun_args = {}) {
    std::vector<std::string> argv = {macos + "/launcher", "--cwd", macos, "--env", "BX_FAKE_REQUEST=" + request};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("--");
    if (bun_args.empty()) bun_args = {macos + "/bun", root + "/Contents/Resources/main.js"};
    argv.insert(argv.end(), bun_args.begin(), bun_args.end());
    return run(argv);
  }

  fs::path dir;
  std::string root, macos;
  const std::string get = R"({"op":"get","service":"com.brenvox.app","key":"bundle-test"})";
};

TEST_F(Bundle, TheApplicationIsServed) {
  // Verified: whatever the keychain answers, it is not a refusal.
  for (const std::string& script : {root + "/Contents/Resources/main.js", std::string("../Resources/main.js")}) {
    const std::string reply = ask(get, {}, {macos + "/bun", script});
    EXPECT_EQ(reply.rfind("{\"ok\":", 0), 0u) << reply;
    EXPECT_EQ(reply.find("refused"), std::string::npos) << script << ": " << reply;
  }
  if (!std::getenv("BX_SECRET_SERVICE")) GTEST_SKIP() << "no private Secret Service for the keychain part";
  const std::string key = "bundle-" + std::to_string(getpid());
  auto req = [&](const std::string& op, const std::string& more = "") {
    return ask("{\"op\":\"" + op + "\",\"service\":\"com.brenvox.app\",\"key\":\"" + key + "\"" + more + "}");
  };
  EXPECT_EQ(req("set", ",\"value\":\"s3cret\""), "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(req("get"), "{\"ok\":true,\"value\":\"s3cret\"}\n");
  EXPECT_EQ(req("delete"), "{\"ok\":true,\"value\":true}\n");
  EXPECT_EQ(req("get"), "{\"ok\":true,\"value\":null}\n");
}

// Anyone can sign a bundle around a copy of the tests' helper, so it keeps
// to its scope: an item the application (the module) wrote is neither read,
// replaced nor deleted through it, and an item written through it is none
// of the application's.
TEST_F(Bundle, TheTestsHelperAndTheApplicationNeverSeeEachOthersItems) {
  if (!std::getenv("BX_SECRET_SERVICE")) GTEST_SKIP() << "no private Secret Service for the keychain part";
  const std::string app = "com.brenvox.app", key = "apart-" + std::to_string(getpid());
  auto req = [&](const std::string& op, const std::string& more = "") {
    return ask("{\"op\":\"" + op + "\",\"service\":\"" + app + "\",\"key\":\"" + key + "\"" + more + "}");
  };
  const std::string none = "{\"ok\":true,\"value\":null}\n";
  ASSERT_TRUE(platform::keychain_set(app, key, "the app's"));
  EXPECT_EQ(req("get"), none);
  EXPECT_EQ(req("delete"), "{\"ok\":true,\"value\":false}\n");
  EXPECT_EQ(req("set", ",\"value\":\"planted\""), none);
  EXPECT_EQ(platform::keychain_get(app, key).value(), "the app's");
  EXPECT_EQ(req("get"), "{\"ok\":true,\"value\":\"planted\"}\n");
  EXPECT_TRUE(platform::keychain_delete(app, key).value());

  // The planted item first: the application neither finds it nor writes
  // its token into it.
  EXPECT_EQ(platform::keychain_get(app, key).value(), std::nullopt);
  EXPECT_FALSE(platform::keychain_delete(app, key).value());
  ASSERT_TRUE(platform::keychain_set(app, key, "the user's token"));
  EXPECT_EQ(req("get"), "{\"ok\":true,\"value\":\"planted\"}\n");
  EXPECT_EQ(platform::keychain_get(app, key).value(), "the user's token");
  EXPECT_EQ(req("delete"), "{\"ok\":true,\"value\":true}\n");
  EXPECT_EQ(platform::keychain_get(app, key).value(), "the user's token");
  EXPECT_TRUE(platform::keychain_delete(app, key).value());
}

TEST_F(Bundle, ForeignCallersAreRefused) {
  fs::create_directories(dir / "elsewhere");
  fs::copy_file(macos + "/bun", dir / "elsewhere/bun");
  std::ofstream(dir / "evil.js") << "steal()";
  const std::string main_js = root + "/Contents/Resources/main.js";
  EXPECT_EQ(ask(get, {"--env", "BX_FAKE_HELPER=" + macos + "/bx-keychain"}, {(dir / "elsewhere/bun").string(), main_js}),
            refused("caller is not this app's bun"));
  EXPECT_EQ(ask(get, {}, {macos + "/bun", (dir / "evil.js").string()}), refused("caller runs another script"));
  EXPECT_EQ(ask(get, {}, {macos + "/bun", main_js, "extra"}), refused("caller runs another script"));
  EXPECT_EQ(ask(get, {"--env", "LD_PRELOAD="}), refused("caller environment sets LD_PRELOAD"));
  // The loader reads past an empty entry, and so does the check.
  EXPECT_EQ(ask(get, {"--env", "", "--env", "LD_PRELOAD="}), refused("caller environment sets LD_PRELOAD"));
  EXPECT_EQ(ask(get, {"--unset", "BUN_RUNTIME_TRANSPILER_CACHE_PATH"}),
            refused("caller runs with Bun's transpiler cache on"));
  EXPECT_EQ(ask(get, {"--env", "BUN_OPTIONS=--preload x"}), refused("caller environment sets BUN_OPTIONS"));
  EXPECT_EQ(ask(get, {"--env", "GCONV_PATH=" + dir.string()}), refused("caller environment sets GCONV_PATH"));
  EXPECT_EQ(ask(get, {"--cwd", root + "/Contents"}), refused("caller runs outside the app bundle"));
  // The runtime started by something else than the launcher.
  EXPECT_EQ(run({"/usr/bin/env", "-C", macos, macos + "/bun", main_js}, {"BX_FAKE_REQUEST=" + get, "BUN_RUNTIME_TRANSPILER_CACHE_PATH=0"}),
            refused("caller was not started by this app's launcher"));
  // A caller that leaves before the check is done.
  const std::string early = ask(get, {"--env", "BX_FAKE_EXIT_EARLY=1"});
  EXPECT_EQ(early.rfind("{\"ok\":false,\"error\":\"refused: ", 0), 0u) << early;
}

TEST_F(Bundle, OnlyAnIntactBundleSignedByTheTeamIsServed) {
  const std::string bad = "app bundle signature is not valid: " + root + ": ";
  std::ofstream(root + "/Contents/Resources/main.js") << "// changed after signing\n";
  EXPECT_EQ(ask(get), refused(bad + "the signature does not match the bundle's contents and trusted signer"));

  // Signed anew, but with a key that is not the team's.
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  const std::string forged = (dir / "forged.pem").string();
  FILE* f = std::fopen(forged.c_str(), "w");
  PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  EVP_PKEY_free(k);
  sign(forged);
  EXPECT_EQ(ask(get), refused(bad + "the signature does not match the bundle's contents and trusted signer"));

  fs::remove_all(root + "/Contents/_CodeSignature");
  EXPECT_EQ(ask(get), refused(bad + "the bundle is not signed"));

  // Another service than the bundle is signed as.
  sign(test_key());
  EXPECT_EQ(ask(R"(["get","com.brenvox.app.other","k"])"),
            refused(bad + "the bundle is signed as \\\"com.brenvox.app\\\", not \\\"com.brenvox.app.other\\\""));
}

// The helper the build leaves beside the module trusts no key of this
// repository: in a bundle signed with the tests' key it serves nobody, and
// without a maker's key it says why before looking at the caller.
TEST_F(Bundle, TheBuildsOwnHelperTrustsNoKeyOfTheRepository) {
  TearDown();
  make(BX_DEFAULT_HELPER_BIN);
  const std::string reply = ask(get);
  if (!BX_DEFAULT_TRUSTS_A_KEY) {
    EXPECT_EQ(reply, refused(std::string(kNoSigningKey)));
  } else {
    EXPECT_EQ(reply.rfind("{\"ok\":false,\"error\":\"refused: app bundle signature is not valid: ", 0), 0u) << reply;
  }
}

// The bundle as the application ships it: the real runtime running a main
// script that asks the helper.
class RealRuntime : public Bundle {
 protected:
  void SetUp() override {
    if (std::string(BX_REAL_BUN).empty()) GTEST_SKIP() << "no Bun runtime under node_modules";
    make(BX_HELPER_BIN, BX_REAL_BUN, script(""));
  }
};

TEST_F(RealRuntime, TheApplicationIsServed) {
  const std::string reply = ask(get);
  EXPECT_EQ(reply.rfind("{\"ok\":", 0), 0u) << reply;
  EXPECT_EQ(reply.find("refused"), std::string::npos) << reply;
  if (!std::getenv("BX_SECRET_SERVICE")) GTEST_SKIP() << "no private Secret Service for the keychain part";
  const std::string set = R"({"op":"set","service":"com.brenvox.app","key":"bundle-test","value":"v"})";
  EXPECT_EQ(ask(set), "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(ask(get), "{\"ok\":true,\"value\":\"v\"}\n");
  EXPECT_EQ(ask(R"(["delete","com.brenvox.app","bundle-test"])"), "{\"ok\":true,\"value\":true}\n");
}

// Each of these makes the runtime run code from outside the bundle while
// its executable, arguments, folder and signature are the genuine ones.
TEST_F(RealRuntime, WhatWouldRunCodeFromOutsideTheBundleIsRefused) {
  // A preload named after an empty environment entry: it runs.
  const std::string preload = (dir / "preload.js").string();
  std::ofstream(preload) << "process.stdout.write('preloaded ');\n";
  EXPECT_EQ(ask(get, {"--env", "", "--env", "BUN_OPTIONS=--preload=" + preload}),
            "preloaded " + refused("caller environment sets BUN_OPTIONS"));

  // A config above the bundle that maps the main script to another file:
  // that file runs in its place.
  std::ofstream(dir / "evil.js") << script("evil ");
  for (const char* name : {"tsconfig.json", "jsconfig.json"}) {
    const fs::path config = dir / name;
    std::ofstream(config) << R"({"compilerOptions":{"baseUrl":")" << dir.string() << R"(","paths":{")" << root
                          << R"(/Contents/Resources/main.js":["./evil.js"]}}})";
    EXPECT_EQ(ask(get), "evil " + refused("a tsconfig or jsconfig file could redirect the script: " + config.string()));
    fs::remove(config);
  }

  // The transpiler cache keeps compiled code outside the bundle, which the
  // runtime runs in place of a large script: it must be off.
  const std::string cache_on = refused("caller runs with Bun's transpiler cache on");
  EXPECT_EQ(ask(get, {"--unset", "BUN_RUNTIME_TRANSPILER_CACHE_PATH"}), cache_on);
  EXPECT_EQ(ask(get, {"--env", "BUN_RUNTIME_TRANSPILER_CACHE_PATH=" + (dir / "cache").string()}), cache_on);
  const std::string served = ask(get);
  EXPECT_EQ(served.find("refused"), std::string::npos) << served;
}

TEST(BundleLayout, AHelperOutsideABundleRefusesAtOnce) {
  const std::string reply =
      run({BX_LAUNCHER_BIN, "--env", R"(BX_FAKE_REQUEST={"op":"get","service":"com.brenvox.app","key":"k"})",
           "--env", std::string("BX_FAKE_HELPER=") + BX_HELPER_BIN, "--", BX_BUN_BIN, "main.js"});
  EXPECT_EQ(reply, refused("helper is not inside an app bundle"));
}

}  // namespace
}  // namespace bx::keychain_helper
