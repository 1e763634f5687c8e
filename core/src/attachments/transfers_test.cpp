#include "attachments/transfers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "attachments/blob_files.h"
#include "changes/scope.h"
#include "changes/test_support.h"
#include "command/command.h"
#include "ids/digest.h"
#include "store/row_test_support.h"
#include "sync/test_support.h"

namespace bx::attachments {
namespace {

namespace fs = std::filesystem;
using State = AttachmentTransfer::State;

std::string sha_of(std::string_view bytes) { return ids::sha256_hex(ids::sha256({bytes})); }

struct TransfersTest : sync::testing::Harness {
  Transfers t{net, sync};
  uint64_t sessions_seen = 0;
  fs::path dir = fs::temp_directory_path() / ("bx-transfers-" + std::to_string(::getpid()));

  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    t.blob_dir = dir.string();
    sync.make_flow = sync::testing::scripted(0);
    sql("INSERT INTO tasks (id, title, list_id) VALUES ('t', 'T', 'L')");
  }
  void TearDown() override { fs::remove_all(dir); }

  void sql(const std::string& text) { ASSERT_TRUE(store->lock().conn().execute({store::SqlText(text), {}})); }
  std::string query(const std::string& text) { return store::testing::rows_text(store->lock().conn(), text, "|"); }
  // An attachment row holding `bytes`, with its blob file unless `file` is false.
  std::string attach(const std::string& id, const std::string& bytes, const std::string& state = "local",
                     bool file = true) {
    const std::string sha = sha_of(bytes);
    if (file) std::ofstream(dir / sha) << bytes;
    sql("INSERT INTO attachments (id, task_id, name, content_type, sha256, size, state) VALUES ('" + id +
        "', 't', 'f.txt', 'text/plain', '" + sha + "', " + std::to_string(bytes.size()) + ", '" + state + "')");
    return sha;
  }
  std::string state_of(const std::string& id) { return query("SELECT state FROM attachments WHERE id = '" + id + "'"); }

  Status pump() {
    auto s = scope();
    return t.pump_attachment_transfers(s);
  }
  template <class C>
  Status run(const C& c) {
    auto s = scope();
    return t.handle(s, c);
  }
  // The transfer effects since the last call: "upload a [L epoch path]",
  // "download a", "open a name", "sync" for a kick.
  std::string effects() {
    std::string out;
    for (const Effect& e : std::exchange(o.effects, {})) {
      std::string w;
      if (const auto* u = std::get_if<effect::UploadFile>(&e))
        w = "upload " + u->attachment_id + (u->url_path ? " " + *u->list_id + " " + *u->access_epoch + " " + *u->url_path : "");
      else if (const auto* d = std::get_if<effect::DownloadFile>(&e))
        w = "download " + d->attachment_id;
      else if (const auto* f = std::get_if<effect::OpenFile>(&e))
        w = "open " + f->attachment_id + " " + f->name;
      else
        continue;
      out += (out.empty() ? "" : ", ") + w;
    }
    if (sync.session_seq != sessions_seen) out += (out.empty() ? "" : ", ") + std::string("sync");
    sessions_seen = sync.session_seq;
    o = {};
    return out;
  }
};

TEST(RetryDelay, DoublesFromOneSecondUpToTwoMinutes) {
  const std::pair<uint8_t, int64_t> cases[] = {{0, 1000},  {1, 2000},   {2, 4000},   {6, 64000},
                                               {7, 120000}, {8, 120000}, {255, 120000}};
  for (auto [tries, ms] : cases) EXPECT_EQ(retry_delay_ms(tries), ms) << int(tries);
}

TEST_F(TransfersTest, UploadsGoOneAtATimeInRowOrder) {
  const std::string sha_a = attach("a", "first");
  attach("b", "second");
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload a");
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "");
  EXPECT_TRUE(run(cmd::FileUploaded{"b"}));  // not in flight: nothing
  ASSERT_TRUE(run(cmd::FileUploaded{"a"}));
  EXPECT_EQ(state_of("a"), "uploaded");
  EXPECT_TRUE(fs::exists(dir / sha_a));  // its row still names it
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload b");
}

TEST_F(TransfersTest, AnUploadWaitsForItsRowToReachTheServerWhenItsListHasAStream) {
  attach("a", "x");
  sql("INSERT INTO oplog (op_id, entity, entity_id, kind, hlc, created_at) VALUES ('o1', 'attachment', 'a', 'create', 'h', 0)");
  set_meta([](store::SyncMeta& m) { m.streams["L"] = store::SyncStream{"L", "e1", std::nullopt, false, {}}; });
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "");
  sql("UPDATE oplog SET state = 'dead'");
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload a L e1 /v1/lists/L/attachments/a/bytes");

  // Without a stream nothing is waited for and the target is left out.
  sql("UPDATE oplog SET state = 'pending'");
  set_meta([](store::SyncMeta& m) { m.streams.clear(); });
  t.forget_transfers();
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload a");
}

TEST_F(TransfersTest, FailuresRetryWithBackOffOrBlockOnQuota) {
  attach("a", "x");
  ASSERT_TRUE(pump());
  effects();
  ASSERT_TRUE(run(cmd::FileTransferFailed{"a", true, std::nullopt}));
  EXPECT_EQ(t.uploads.at("a"), (AttachmentTransfer{State::RetryAt, "", clock.now_ms + 1000, 1}));
  EXPECT_EQ(effects(), "sync");  // a kick even without a download
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "");
  EXPECT_EQ(t.retry_wake, clock.now_ms + 1000);

  clock.now_ms += 1000;
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload a");
  ASSERT_TRUE(run(cmd::FileTransferFailed{"a", true, false}));
  EXPECT_EQ(t.uploads.at("a").at, clock.now_ms + 2000);

  // A final failure without quota: Failed, never started again, no wake.
  clock.now_ms += 2000;
  ASSERT_TRUE(pump());
  effects();
  ASSERT_TRUE(run(cmd::FileTransferFailed{"a", false, false}));
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "");
  EXPECT_EQ(t.retry_wake, std::nullopt);
  EXPECT_EQ(state_of("a"), "local");

  // With quota exceeded: blocked until the user retries.
  t.forget_transfers();
  ASSERT_TRUE(pump());
  effects();
  ASSERT_TRUE(run(cmd::FileTransferFailed{"a", false, true}));
  EXPECT_EQ(state_of("a"), "blocked");
  EXPECT_FALSE(t.uploads.contains("a"));
  EXPECT_EQ(run(cmd::RetryAttachmentUpload{"nope"}).error(), DomainError::not_found("attachment:nope"));
  ASSERT_TRUE(run(cmd::RetryAttachmentUpload{"a"}));
  EXPECT_EQ(state_of("a"), "local");
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload a");
}

TEST_F(TransfersTest, OpeningDownloadsWhatIsNotHereAndOpensItWhenItMatches) {
  const std::string sha = attach("a", "remote bytes", "remote", false);
  ASSERT_TRUE(run(cmd::OpenAttachment{"a"}));
  EXPECT_EQ(effects(), "");
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "download a");

  // Other bytes never stay under the content address; the download retries.
  std::ofstream(dir / sha) << "corrupt";
  ASSERT_TRUE(run(cmd::FileDownloaded{"a"}));
  EXPECT_FALSE(fs::exists(dir / sha));
  EXPECT_EQ(effects(), "sync");
  EXPECT_EQ(t.downloads.at("a").state, State::RetryAt);

  clock.now_ms += 1000;
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "download a");
  std::ofstream(dir / sha) << "remote bytes";
  ASSERT_TRUE(run(cmd::FileDownloaded{"a"}));
  EXPECT_EQ(effects(), "open a f.txt");
  EXPECT_EQ(state_of("a"), "uploaded");
  EXPECT_TRUE(t.downloads.empty());

  // Now here and intact: opened at once.
  ASSERT_TRUE(run(cmd::OpenAttachment{"a"}));
  EXPECT_EQ(effects(), "open a f.txt");
  // The host could not open it: a new download, never an open.
  ASSERT_TRUE(run(cmd::FileOpenFailed{"a"}));
  EXPECT_EQ(effects(), "");
  EXPECT_EQ(state_of("a"), "missing");
  EXPECT_TRUE(run(cmd::FileOpenFailed{"unknown"}));
  EXPECT_EQ(run(cmd::OpenAttachment{"unknown"}).error(), DomainError::not_found("attachment:unknown"));
}

TEST_F(TransfersTest, SignedOutNothingMovesAndOpeningAMissingBlobIsUnavailable) {
  net.set_tokens(std::nullopt);
  attach("a", "x", "uploaded", false);
  attach("b", "y");
  EXPECT_EQ(run(cmd::OpenAttachment{"a"}).error().kind, DomainError::Kind::AttachmentUnavailable);
  EXPECT_EQ(state_of("a"), "missing");
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "");
  // The session comes back: the local row uploads.
  net.set_tokens(net::testing::tokens("tok"));
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload b");
}

TEST_F(TransfersTest, ARowTheTransfersCannotServeNeverFailsThePump) {
  // Grown past the limit on the server, and a digest that is no blob name.
  attach("big", "x", "remote", false);
  sql("UPDATE attachments SET size = 26214401 WHERE id = 'big'");
  sql("INSERT INTO attachments (id, task_id, sha256, size, state) VALUES ('bad', 't', 'ABC', 1, 'local')");
  const std::string sha = attach("ok", "fine");
  t.downloads["big"] = {};
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload ok");
  EXPECT_EQ(state_of("big"), "missing");
  EXPECT_EQ(state_of("bad"), "missing");
  EXPECT_FALSE(t.downloads.contains("big"));
  EXPECT_TRUE(pump());
}

// Ids of the server's rows name the bytes' address: an attachment's or its
// list's that is a dot segment would send the session's credentials (and an
// upload's bytes) to another endpoint of the list. Such bytes are never moved.
TEST_F(TransfersTest, BytesWhoseIdsCannotBeAPathSegmentAreNeverMoved) {
  set_meta([](store::SyncMeta& m) {
    m.streams[".."] = store::SyncStream{"..", "e1", std::nullopt, true, {}};
    m.streams["L"] = store::SyncStream{"L", "e1", std::nullopt, true, {}};
  });
  sql("INSERT INTO tasks (id, title, list_id) VALUES ('in-dots', 'T', '..')");
  attach("..", "remote dots", "remote", false);
  attach("a", "remote a", "remote", false);
  sql("UPDATE attachments SET task_id = 'in-dots' WHERE id = 'a'");
  attach(".", "local dot");
  attach("b", "local b");
  sql("UPDATE attachments SET task_id = 'in-dots' WHERE id = 'b'");
  const std::string sha_c = attach("c", "local c");

  EXPECT_EQ(run(cmd::OpenAttachment{".."}).error().kind, DomainError::Kind::AttachmentUnavailable);
  ASSERT_TRUE(run(cmd::OpenAttachment{"a"}));
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload c L e1 /v1/lists/L/attachments/c/bytes");
  EXPECT_EQ(state_of("a"), "missing");
  EXPECT_FALSE(t.downloads.contains("a"));
  EXPECT_EQ(t.uploads.at(".").state, State::Failed);
  EXPECT_EQ(t.uploads.at("b").state, State::Failed);
  EXPECT_EQ(state_of("."), "local");
  EXPECT_TRUE(fs::exists(dir / sha_of("local dot")));
  ASSERT_TRUE(run(cmd::FileUploaded{"c"}));
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "");
}

// The row's digest changed under a transfer in flight (another device
// replaced the file): the result ends that transfer, whatever it says, and
// the transfer the new digest needs starts, or the row is left aside.
TEST_F(TransfersTest, ARowWhoseDigestChangedUnderItsTransferStartsAnew) {
  const std::string old_sha = attach("a", "old bytes", "remote", false);
  ASSERT_TRUE(run(cmd::OpenAttachment{"a"}));
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "download a");
  const std::string new_sha = sha_of("new bytes!");
  sql("UPDATE attachments SET sha256 = '" + new_sha + "', size = 10 WHERE id = 'a'");
  std::ofstream(dir / old_sha) << "new bytes!";  // what the server sent for the row it has now
  ASSERT_TRUE(run(cmd::FileDownloaded{"a"}));
  EXPECT_FALSE(fs::exists(dir / old_sha)) << "no content address holds other bytes";
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "download a");
  EXPECT_EQ(t.downloads.at("a").digest, new_sha);

  // A digest the transfers cannot serve: the download ends, not stuck in flight.
  sql("UPDATE attachments SET sha256 = 'not a digest' WHERE id = 'a'");
  ASSERT_TRUE(run(cmd::FileDownloaded{"a"}));
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "");
  EXPECT_TRUE(t.downloads.empty());

  // An upload's bytes replaced meanwhile: neither its success nor its
  // failure counts for the new ones, which go next.
  const std::string first = attach("u", "first");
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload u");
  const std::string second = sha_of("second");
  std::ofstream(dir / second) << "second";
  sql("UPDATE attachments SET sha256 = '" + second + "', size = 6 WHERE id = 'u'");
  ASSERT_TRUE(run(cmd::FileTransferFailed{"u", false, true}));
  EXPECT_EQ(state_of("u"), "local");
  EXPECT_FALSE(fs::exists(dir / first)) << "no row names the first bytes any more";
  ASSERT_TRUE(pump());
  EXPECT_EQ(effects(), "upload u");
  EXPECT_EQ(t.uploads.at("u").digest, second);
  ASSERT_TRUE(run(cmd::FileUploaded{"u"}));
  EXPECT_EQ(state_of("u"), "uploaded");
}

TEST_F(TransfersTest, TheSweepRemovesOnlyBlobsNothingNamesOrMoves) {
  const std::string live = attach("a", "live");
  const std::string tomb = attach("b", "deleted");
  sql("UPDATE attachments SET deleted_at = '2099-01-01T00:00:00.000Z' WHERE id = 'b'");
  const std::string moving = sha_of("moving"), unused = sha_of("unused");
  for (const std::string& name : {moving, unused, std::string(kTempPrefix) + "abcdef"}) std::ofstream(dir / name) << "z";
  t.downloads["gone"] = {State::InFlight, moving, 0, 0};
  auto s = scope();
  ASSERT_TRUE(t.sweep_blobs(s));
  for (const std::string& kept : {live, tomb, moving, std::string(kTempPrefix) + "abcdef"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  EXPECT_FALSE(fs::exists(dir / unused));

  // The download's row is gone: its result releases the blob.
  ASSERT_TRUE(run(cmd::FileDownloaded{"gone"}));
  EXPECT_FALSE(fs::exists(dir / moving));
  EXPECT_TRUE(t.downloads.empty());
}

}  // namespace
}  // namespace bx::attachments
