// The two sides of one POST "/v2/sync": the request body a round sends (the
// batch of operations, the stream cursors and epochs) and the readers of
// the answer's parts (results paired with the operations they settle, the
// remote changes, the new cursors, the stream lists, the pull error).
// Reading is lenient: a member of the wrong type counts as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "json/value.h"
#include "store/oplog.h"
#include "store/remote_change.h"
#include "store/sync_meta.h"
#include "sync/push_batch.h"
#include "sync/sync_error.h"

namespace bx::sync {

// The most changes one exchange asks for.
inline constexpr uint64_t kPullLimit = 1000;

// {"replica_id", "cursors", "acked", "ops" (the batch's wire form in its
// order), "limit": 1000, "sharing_version": 1, "list_epochs"}: "list_epochs"
// (stream id to access epoch of every stream with a record) only when the
// metadata knows a stream.
json::Value sync_request_body(const store::SyncMeta& meta, std::span<const store::Op> batch);

// For each sent operation not held back, in batch order: the operation with
// the first result whose "op_id" text is its op id. Operations without a
// result stay out (they stay in flight); results of no sent operation are
// ignored.
std::vector<OpResult> pair_op_results(std::span<const store::Op> sent, std::span<const store::Op> held,
                                      std::span<const json::Value> results);

// The sent operations, in batch order, whose result is "rejected" with
// "not_found".
std::vector<store::Op> next_op_not_found(std::span<const store::Op> sent, std::span<const json::Value> results);

// Each element read as a remote change; anything but an array gives none.
// A row whose id is beyond the bound of an id is refused alone.
std::vector<store::RemoteChange> read_changes(const json::Value* changes);

// The elements of an array member as texts (JavaScript's String()); empty
// texts are dropped unless `keep_empty`. Anything but an array gives none.
std::vector<std::string> texts_of_member(const json::Value* member, bool keep_empty);

// The "new_streams" texts (empty ones included) that the metadata may keep
// (StreamRoom): an id beyond its bound, or a new stream with no room left,
// is refused alone.
std::vector<std::string> new_streams_of(const json::Value* member, const store::SyncMeta& meta);

// Each cursor that is an integer in the signed 64-bit range becomes the
// stream's cursor, and its acknowledged position when it is higher; other
// values change nothing, and neither does a cursor of a stream the
// metadata may not keep (StreamRoom).
void advance_cursors(store::SyncMeta& meta, const json::Value* cursors);

// The array member, or an empty list.
std::span<const json::Value> array_member(const json::Value& body, std::string_view key);

// What a round does about a failed pull.
enum class PullAction : uint8_t {
  Redownload,  // download the whole account again
  Reregister,  // register the replica again
  Fail,        // end the round with the pull error
};

struct PullError {
  uint16_t status = 0;  // "http" when an integer from 0 to 65535, else 0
  std::string error;    // "error" when a text (cut as error codes are), else empty
};
// The "pull_error" member when it is an object.
std::optional<PullError> read_pull_error(const json::Value& body);

// 410: re-download; 400: re-download, counting it in `bad_requests`, with
// "resync_required" or while fewer than two were counted, else fail; 404
// without "resync_required": re-register; anything else re-downloads with
// "resync_required" and fails without.
PullAction pull_error_action(uint16_t status, bool resync_required, uint32_t& bad_requests);

// The round's error for a pull error it gives up on: its text (else
// "unavailable") and status (else 503).
SyncError pull_failure(const PullError& e);

}  // namespace bx::sync
