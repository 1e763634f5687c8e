// The replica and the snapshots. A replica is this installation as the
// server knows it; the flows register it before they download or push. A
// snapshot is the server's copy of the account (or of some of its streams)
// handed out in pages under a token: each page is staged in the store with
// the next page's position in one commit, and the staged rows are applied
// in one go once the last page arrived, so a download survives restarts
// and a snapshot the server let expire or forgot starts it over.
//
// A download is applied only whole: when the page limit is reached while
// the server still has pages, the download fails and the next session
// continues it from the stored position; a full snapshot applied from part
// of its pages would delete every local row the missing pages hold. For
// the same reason a page that does not read (read_page) fails the download
// ("unavailable") rather than counting as the last page, or as one short
// of the row it could not read: nothing is applied, and the stage and the
// position stay for the next session. A create answer without a token, and
// a registration answer without a replica id, are failed steps; neither
// leaves a made-up value behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "sync/flow.h"
#include "sync/step.h"

namespace bx::sync {

// At most this many page requests per download.
inline constexpr uint32_t kMaxSnapshotPages = 100000;
// Restarts after the server let the snapshot expire.
inline constexpr uint32_t kMaxSnapshotRestarts = 2;
// A full snapshot holds completed tasks of the last 31 days only.
inline constexpr int64_t kRecentDoneMs = 2678400000;

// What a page answer says of its snapshot: the server let it expire (410),
// or it does not know it (404 with the service's error object: expired and
// forgotten, or a token it never handed out).
enum class SnapshotGone : uint8_t { No, Expired, Unknown };
SnapshotGone snapshot_gone(const net::HttpResult& answer);
// Counts a snapshot the server did not know; from the second on, the
// session asks for no new one (the budget's `refused` is the error).
void count_unknown_snapshot(SnapshotBudget& budget, SyncError error);

// Downloads and applies a snapshot: of the streams when given, else of the
// whole account. An interrupted download (the meta's snapshot) is
// continued, applied as full unless its kind is "streams". `full` sweeps
// what the snapshot no longer holds and starts the older-history tier;
// `bootstrap` moves the account to synced with the apply. A download that
// reaches `max_pages` requests with pages still to come fails
// ("snapshot_incomplete") and goes on from there in the next session.
// A snapshot that is gone is dropped with its stage and a new one asked for:
// after an expiry at most twice per download, then the download fails
// ("snapshot_expired", 410) keeping the last; a snapshot the server does
// not know is not kept, and is replaced as the session's budget allows,
// else the download fails with the server's error. Either failure sets the
// budget's `gone`.
Step<StepStatus> download_snapshot(FlowContext cx, std::optional<std::vector<std::string>> streams, bool full,
                                   bool bootstrap, uint32_t max_pages = kMaxSnapshotPages);

// A page of rows (of a snapshot, the older tier or a list's history) as the
// server sends it: a JSON object whose "rows" is an array of rows that each
// read (an object naming its "entity_type" and "entity_id" as texts, with
// its "fields" an object and any "field_versions" and "field_hlc" objects).
// Anything else (a captive portal's page, an empty or cut body, no "rows",
// rows of another type, one row that does not read) fails as "unavailable"
// with the reply's status.
Result<json::Value, SyncError> read_page(const net::HttpResult& answer);

// POST "/v1/replicas"; the new replica id, with the acknowledged positions
// emptied, is saved with the meta.
Step<StepStatus> register_replica(FlowContext cx);

// The text form of a token or id the server handed out: a non-empty text
// (or a number) of at most `bytes` bytes (net/answer_bounds.h), never "",
// "." or ".." (a path segment the host's URL resolution would collapse).
// None otherwise.
std::optional<std::string> handed_out_text(const json::Value* v, size_t bytes);
// The text is such a token.
bool is_usable_token(std::string_view text);

// "/v2/snapshots/{token}?{paging_query(after)}", the token URI-component
// encoded.
std::string snapshot_page_path(const std::string& token, const std::optional<std::string>& after);

}  // namespace bx::sync
