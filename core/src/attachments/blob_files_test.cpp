/*
 * Runs the blob folder's functions against real files in a scratch folder and checks both the
 * returned values and what is left on disk. The fixture gives each test an empty root, and the
 * blob folder below it is left for a copy, or the test itself, to make. Copies are checked through
 * the sorted list of names in that folder, so a stray temporary file would show up as an extra
 * name. The remaining tests cover file types, digests, sizes and names that must be refused or
 * left alone.
 */
#include "attachments/blob_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ids/digest.h"

namespace bx::attachments {
namespace {

namespace fs = std::filesystem;
using Kind = DomainError::Kind;

// The process id in the root's name keeps test processes running side by side apart. names()
// throws while the blob folder does not exist, so a test calls it only after a copy or after
// making the folder.
struct BlobFiles : ::testing::Test {
  fs::path root = fs::temp_directory_path() / ("bx-blobs-" + std::to_string(::getpid()));
  fs::path blobs = root / "attachments";
  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // The stream is a temporary, so the bytes are flushed and the file is closed before the path is
  // returned.
  fs::path file(const std::string& name, const std::string& bytes) {
    std::ofstream(root / name, std::ios::binary) << bytes;
    return root / name;
  }
  // Growing an empty file fills it with zero bytes, so a file at the size limit needs no buffer of
  // that size.
  fs::path sized(const std::string& name, uint64_t size) {
    const fs::path p = file(name, "");
    fs::resize_file(p, size);
    return p;
  }
  // Directory order is unspecified; sorting makes the lists comparable. The order is by byte:
  // digits, then upper case, then lower case.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(blobs)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  Kind error_of(const fs::path& source) { return copy_attachment_file(source.string(), blobs.string()).error().kind; }
};

TEST_F(BlobFiles, ACopyLandsUnderItsDigestWithNothingElseLeft) {
  const std::string sha = ids::sha256_hex(ids::sha256({"hello"}));
  const CopiedBlob first = copy_attachment_file(file("a.txt", "hello").string(), blobs.string()).value();
  EXPECT_EQ(first, (CopiedBlob{sha, 5}));
  // The same bytes again: the same name, one file.
  EXPECT_EQ(copy_attachment_file(file("b.txt", "hello").string(), blobs.string()).value(), first);
  std::ifstream in(blobs / sha);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");

  const CopiedBlob empty = copy_attachment_file(file("e", "").string(), blobs.string()).value();
  EXPECT_EQ(empty, (CopiedBlob{"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0}));
  // The digest of "hello" starts with 2, so it sorts before the empty file's, which starts with e.
  EXPECT_EQ(names(), (std::vector<std::string>{sha, empty.sha256}));
}

TEST_F(BlobFiles, TheLimitIsInclusiveAndAFileOverItIsRefused) {
  const CopiedBlob at_limit = copy_attachment_file(sized("max", kMaxAttachmentBytes).string(), blobs.string()).value();
  EXPECT_EQ(at_limit.size, kMaxAttachmentBytes);
  // 26,214,400 bytes pass and 26,214,401 do not; the list below shows that the refused copy left
  // nothing.
  EXPECT_EQ(error_of(sized("over", kMaxAttachmentBytes + 1)), Kind::AttachmentTooLarge);
  EXPECT_EQ(names(), std::vector<std::string>{at_limit.sha256});
}

TEST_F(BlobFiles, OnlyRegularFilesAreRead) {
  const fs::path fifo = root / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A pipe without a writer is refused at once rather than waited on.
  EXPECT_EQ(error_of(fifo), Kind::AttachmentUnavailable);
  EXPECT_EQ(error_of(root), Kind::AttachmentUnavailable);
  EXPECT_EQ(error_of(root / "missing"), Kind::AttachmentUnavailable);
  // This device reads as empty, so a copy that looked only at the bytes would succeed with size 0.
  EXPECT_EQ(error_of("/dev/null"), Kind::AttachmentUnavailable);
  // Digest and size are those of an empty read, so only the file's type can make this false.
  EXPECT_FALSE(file_matches_sha256(fifo.string(), ids::sha256_hex(ids::sha256({""})), 0));
}

TEST_F(BlobFiles, MatchingNeedsTheExactBytesAndTheLowerCaseDigest) {
  const fs::path p = file("m", "abc");
  const std::string sha = ids::sha256_hex(ids::sha256({"abc"}));
  EXPECT_TRUE(file_matches_sha256(p.string(), sha, 3));
  EXPECT_FALSE(file_matches_sha256(p.string(), sha, 4));
  std::string upper = sha;
  for (char& c : upper) c = char(std::toupper(c));
  EXPECT_FALSE(file_matches_sha256(p.string(), upper, 3));
  EXPECT_FALSE(file_matches_sha256((root / "none").string(), sha, 3));
}

TEST_F(BlobFiles, MissingMeansNoRegularFileThere) {
  const fs::path f = file("f", "x");
  EXPECT_FALSE(local_file_missing(f.string()));
  EXPECT_TRUE(local_file_missing(root.string()));
  EXPECT_TRUE(local_file_missing((root / "none").string()));
  // Here a component of the path is a regular file, a different failure from a name that does not
  // exist.
  EXPECT_TRUE(local_file_missing((f / "below").string()));
}

TEST_F(BlobFiles, BlobPathsComeOnlyFromWellFormedRecords) {
  store::AttachmentRecord r;
  r.sha256 = std::string(64, 'a');
  r.size = 10;
  EXPECT_EQ(attachment_blob_path(blobs.string(), r).value(), (blobs / r.sha256).string());
  EXPECT_FALSE(attachment_blob_path(std::nullopt, r));
  // One digit short, an upper-case digit, and a name that would climb out of the folder.
  for (const std::string& bad : {std::string(63, 'a'), "A" + std::string(63, 'a'), std::string("../x")}) {
    r.sha256 = bad;
    EXPECT_EQ(attachment_blob_path(blobs.string(), r).error().kind, Kind::AttachmentUnavailable) << bad;
  }
  r.sha256 = std::string(64, 'a');
  // 26,214,401 fits in 32 bits, so the cast keeps the value and the size alone causes the refusal.
  r.size = uint32_t(kMaxAttachmentBytes + 1);
  EXPECT_FALSE(attachment_blob_path(blobs.string(), r));
}

TEST_F(BlobFiles, EmptyingRemovesOnlyBlobsAndTemporaryFiles) {
  fs::create_directories(blobs);
  const std::string blob(64, '0');
  const std::string names_in[] = {blob, ".bx-attachment-a1B2c3", "notes.txt", std::string(63, 'a'),
                                  "A" + std::string(63, 'a')};
  for (const std::string& n : names_in) std::ofstream(blobs / n) << "x";

  empty_blob_dir(blobs.string());
  EXPECT_EQ(names(), (std::vector<std::string>{"A" + std::string(63, 'a'), std::string(63, 'a'), "notes.txt"}));

  // No folder and a folder that does not exist must both return without throwing.
  empty_blob_dir(std::nullopt);
  empty_blob_dir((blobs / "missing").string());
}

}  // namespace
}  // namespace bx::attachments
