/*
 * Exercises signing and verification on a small bundle built in a temporary folder. Tests sign it,
 * alter it on disk and compare the exact error texts, so a reworded message in the implementation
 * fails here too.
 */
#include "platform/bundle_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bx::platform {
namespace {

namespace fs = std::filesystem;

// The test team's key pair: the private half in the test data, the public
// half here.
const PublicKey kTestAnchor =
    *parse_public_key("ba0bf086d5b4481a81605eb21492e95450221080428362b7d54361678110b5bd");
const BundleRequirement kApp{"com.brenvox.app", "BXTESTTEAM"};

// BX_TESTDATA must be set: a null getenv result cannot be turned into a string.
std::string test_key() { return std::string(std::getenv("BX_TESTDATA")) + "/signing/test-team-key.pem"; }

// A fresh, unsigned bundle with files, folders and a link, so the manifest meets each kind of
// entry it supports. The destructor deletes the whole temporary folder.
struct Bundle {
  fs::path dir, root;
  Bundle() {
    std::string t = (fs::temp_directory_path() / "bx-sign-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable string.
    dir = mkdtemp(t.data());
    root = dir / "T.app";
    fs::create_directories(root / "Contents/MacOS");
    fs::create_directories(root / "Contents/Resources");
    put("Contents/MacOS/bun", "runtime");
    put("Contents/Resources/main.js", "main()");
    fs::create_symlink("../Resources/main.js", root / "Contents/MacOS/link");
  }
  ~Bundle() { fs::remove_all(dir); }
  void put(const std::string& rel, const std::string& text) { std::ofstream(root / rel) << text; }
  Result<void, std::string> verify(const BundleRequirement& r = kApp) const {
    return verify_bundle(root.string(), r, kTestAnchor);
  }
};

// Writes a newly generated Ed25519 key beside the bundle, not inside it, so the key file does not
// become a manifest entry.
std::string other_key(const fs::path& dir) {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  const std::string path = (dir / "other.pem").string();
  FILE* f = std::fopen(path.c_str(), "w");
  PEM_write_PrivateKey(f, k, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  EVP_PKEY_free(k);
  return path;
}

TEST(BundleSignature, RequirementText) {
  const std::string text = requirement_text(kApp);
  EXPECT_EQ(text, "anchor trusted and identifier \"com.brenvox.app\" and certificate leaf[subject.OU] = \"BXTESTTEAM\"");
  EXPECT_EQ(parse_requirement(text), kApp);
  // requirement_text does not escape the quote, so the parser has to refuse the result.
  EXPECT_EQ(parse_requirement(requirement_text({"a\"b", "T"})), std::nullopt);
  EXPECT_EQ(parse_requirement("anchor anything"), std::nullopt);
}

TEST(BundleSignature, ASignedBundleVerifiesUntilAnythingChanges) {
  Bundle b;
  EXPECT_EQ(b.verify().error(), "the bundle is not signed");
  ASSERT_TRUE(sign_bundle(b.root.string(), kApp, test_key()));
  EXPECT_TRUE(b.verify());
  EXPECT_EQ(b.verify({"com.brenvox.app.other", "BXTESTTEAM"}).error(),
            "the bundle is signed as \"com.brenvox.app\", not \"com.brenvox.app.other\"");
  EXPECT_EQ(b.verify({"com.brenvox.app", "OTHERTEAM1"}).error(),
            "the bundle is signed by team \"BXTESTTEAM\", not \"OTHERTEAM1\"");

  const std::string broken = "the signature does not match the bundle's contents and trusted signer";
  // The new text is as long as the old one, so the content digest has to catch the change.
  b.put("Contents/Resources/main.js", "evil()");
  EXPECT_EQ(b.verify().error(), broken);
  // Restoring the text verifies again, because file times are not part of the manifest.
  b.put("Contents/Resources/main.js", "main()");
  EXPECT_TRUE(b.verify());
  // Even an empty folder adds a "dir" line to the manifest.
  fs::create_directory(b.root / "Contents/MacOS/.bunfig.toml");
  EXPECT_EQ(b.verify().error(), broken);
}

TEST(BundleSignature, OnlyTheAnchorsKeySigns) {
  Bundle b;
  // Signing succeeds with any Ed25519 key; the anchor matters at verification.
  ASSERT_TRUE(sign_bundle(b.root.string(), kApp, other_key(b.dir)));
  EXPECT_EQ(b.verify().error(), "the signature does not match the bundle's contents and trusted signer");
  // Opening the stream truncates the file, leaving it without team and signature lines.
  std::ofstream(b.root / "Contents/_CodeSignature/signature") << "identifier com.brenvox.app\n";
  EXPECT_EQ(b.verify().error(), "the bundle's signature is malformed");
}

}  // namespace
}  // namespace bx::platform
