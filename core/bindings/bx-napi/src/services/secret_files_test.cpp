/*
 * Checks the secret file functions on real files in temporary folders. The exact error text shows
 * how far a call got: the name is checked first, then the file is read, then its UTF-8 and base64
 * are checked, and unsealing is refused last. The name and base64 rules are also tested on their
 * own.
 */
#include "services/secret_files.h"

#include <gtest/gtest.h>

#include "services/test_support.h"

namespace bx::napi {
namespace {

namespace fs = std::filesystem;

TEST(SecretFiles, NameRules) {
  const std::vector<std::string> good = {"a", "token-1.b", "x_y", "..a", std::string(64, 'z')};
  for (const std::string& n : good) EXPECT_TRUE(is_secret_file_name(n)) << n;
  // The explicit length keeps the NUL inside the name; without it the string would end at "a", a
  // good name.
  const std::vector<std::string> bad = {"", ".", "....", "A", "a/b", std::string(65, 'z'),
                                        std::string("a\0b", 3), "\xC3\xA9"};
  for (const std::string& n : bad) EXPECT_FALSE(is_secret_file_name(n)) << n;
}

TEST(SecretFiles, ABadNameIsRefusedBeforeAnyFileIsTouched) {
  TempDir dir;
  // The file exists, so a bad name error shows that the name was judged before the disk was
  // consulted.
  write_file(dir / "A", "");
  EXPECT_EQ(secret_file_get(dir.path.string(), "A").error(), "secrets: bad name \"A\"");
  EXPECT_EQ(secret_file_delete(dir.path.string(), "A").error(), "secrets: bad name \"A\"");
  EXPECT_EQ(secret_file_set(dir.path.string(), "a\"\n", "v").error(), "secrets: bad name \"a\\\"\\n\"");
  EXPECT_EQ(exact_secret_get(dir.path.string(), "../x").error(), "secrets: bad name \"../x\"");
  EXPECT_TRUE(fs::exists(dir / "A"));
}

TEST(SecretFiles, Base64MustBeCanonical) {
  for (const char* good : {"", "QQ==", "QUI=", "QUJD", "AAAA/+8="}) EXPECT_TRUE(is_canonical_base64(good)) << good;
  // In "QUJ=" the last digit J is 9, and 9 & 3 leaves 1, an unused bit that is set; "QUI=" ends in
  // I, 8, which leaves 0. With two fill signs four bits must be zero: Q is 16 and passes, R is 17
  // and fails.
  for (const char* bad : {"QQ", "QR==", "QUJ=", "Q===", "QU JD", "QUJD-_==", "=AAA", "QUJD\n"})
    EXPECT_FALSE(is_canonical_base64(bad)) << bad;
}

TEST(SecretFiles, ReadingFindsTheFileButCannotUnsealIt) {
  TempDir dir;
  const std::string folder = dir.path.string();
  EXPECT_EQ(secret_file_get(folder, "missing").value(), std::nullopt);
  write_file(dir / "plain", "not base64!");
  // White space around the base64 is trimmed first, so this file gets as far as unsealing.
  write_file(dir / "sealed", "\n QUJD\n");
  write_file(dir / "binary", "\xFF\xFE");
  fs::create_directory(dir / "folder");
  EXPECT_EQ(secret_file_get(folder, "plain").error(), "secrets: the sealed value is not base64");
  EXPECT_EQ(secret_file_get(folder, "sealed").error(), "DPAPI is Windows-only");
  EXPECT_EQ(secret_file_get(folder, "binary").error(), "secrets: stream did not contain valid UTF-8");
  EXPECT_EQ(secret_file_get(folder, "folder").error(), "secrets: Is a directory (os error 21)");

  // The file of this name lies in the folder itself, not in "secrets-encrypted", so nothing is
  // found.
  EXPECT_EQ(exact_secret_get(folder, "sealed").value(), std::nullopt);
  fs::create_directory(dir / "secrets-encrypted");
  write_file(dir / "secrets-encrypted/sealed", "QUI=");
  EXPECT_EQ(exact_secret_get(folder, "sealed").error(), "DPAPI is Windows-only");
}

TEST(SecretFiles, SettingNeverWritesAndDeletingRemoves) {
  TempDir dir;
  const std::string folder = (dir.path / "not-yet").string();
  EXPECT_EQ(secret_file_set(folder, "token", "v").error(), "DPAPI is Windows-only");
  EXPECT_FALSE(fs::exists(folder));
  write_file(dir / "token", "QUJD");
  EXPECT_EQ(secret_file_delete(dir.path.string(), "token").value(), true);
  EXPECT_FALSE(fs::exists(dir / "token"));
  EXPECT_EQ(secret_file_delete(dir.path.string(), "token").value(), false);
  fs::create_directory(dir / "dir");
  EXPECT_EQ(secret_file_delete(dir.path.string(), "dir").error(), "secrets: Is a directory (os error 21)");
}

}  // namespace
}  // namespace bx::napi
