/*
 * Builds the body of a sync exchange from the metadata and a batch, and turns the parts of its
 * answer into values a round can act on. A member that is absent or of the wrong type gives an
 * empty result instead of an error. Of these functions only advance_cursors writes to the
 * metadata. It and new_streams_of each start a StreamRoom of their own, so a stream admitted by
 * one counts for the other only once the metadata holds it.
 */
#include "sync/sync_answer.h"

#include <unordered_map>
#include <unordered_set>

#include "net/answer_bounds.h"
#include "store/codec.h"
#include "store/wire_op.h"
#include "sync/stream_room.h"

namespace bx::sync {

namespace {

template <class V, class F>
json::Value stream_object(const store::StreamMap<V>& map, F&& value_of) {
  json::Object o;
  o.reserve(map.size());
  for (const auto& [stream, v] : map) o.push_back({stream, value_of(v)});
  return json::Value(std::move(o));
}

// The view points into `v` and is valid only as long as that value is.
std::optional<std::string_view> text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? std::optional<std::string_view>(m->as_string()) : std::nullopt;
}

}  // namespace

json::Value sync_request_body(const store::SyncMeta& meta, std::span<const store::Op> batch) {
  const auto number = [](int64_t v) { return json::Value(v); };
  json::Array ops;
  ops.reserve(batch.size());
  for (const store::Op& op : batch) ops.push_back(store::wire_op_value(store::to_wire_op(op)));
  json::Object body{
      {"replica_id", meta.replica_id ? json::Value(*meta.replica_id) : json::Value()},
      {"cursors", stream_object(meta.cursors, number)},
      {"acked", stream_object(meta.acked, number)},
      {"ops", json::Value(std::move(ops))},
      {"limit", json::Value(kPullLimit)},
      {"sharing_version", json::Value(1)},
  };
  if (!meta.streams.empty())
    body.push_back({"list_epochs", stream_object(meta.streams, [](const store::SyncStream& s) {
                      // A stream without an access epoch is sent with an empty text, so it still
                      // has its entry in the list.
                      return json::Value(s.access_epoch.value_or(""));
                    })});
  return json::Value(std::move(body));
}

std::vector<OpResult> pair_op_results(std::span<const store::Op> sent, std::span<const store::Op> held,
                                      std::span<const json::Value> results) {
  // Keys and pointers refer to `results`, which outlives the map. try_emplace ignores an id
  // already present: when two results name the same operation, the earlier one is paired.
  std::unordered_map<std::string_view, const json::Value*> first;
  for (const json::Value& r : results)
    if (const auto id = text_member(r, "op_id")) first.try_emplace(*id, &r);
  std::unordered_set<std::string_view> held_ids;
  for (const store::Op& op : held) held_ids.insert(op.op_id);
  std::vector<OpResult> pairs;
  for (const store::Op& op : sent) {
    // A held operation is left out even when the answer has a result for it.
    if (held_ids.contains(op.op_id)) continue;
    const auto it = first.find(op.op_id);
    if (it != first.end()) pairs.emplace_back(op, *it->second);
  }
  return pairs;
}

std::vector<store::Op> next_op_not_found(std::span<const store::Op> sent, std::span<const json::Value> results) {
  std::unordered_set<std::string_view> refused;
  // A missing or non-text member reads as nullopt, which equals neither word, so such a result is
  // passed over. Every result is looked at here, not just the first for an operation as in
  // pair_op_results.
  for (const json::Value& r : results)
    if (text_member(r, "status") == "rejected" && text_member(r, "error") == "not_found")
      if (const auto id = text_member(r, "op_id")) refused.insert(*id);
  std::vector<store::Op> out;
  for (const store::Op& op : sent)
    if (refused.contains(op.op_id)) out.push_back(op);
  return out;
}

std::vector<store::RemoteChange> read_changes(const json::Value* changes) {
  std::vector<store::RemoteChange> out;
  if (!changes || !changes->is_array()) return out;
  out.reserve(changes->as_array().size());
  for (const json::Value& c : changes->as_array()) {
    store::RemoteChange change = store::read_remote_change(c);
    if (net::fits(change.entity_id, net::bounds::kIdBytes)) out.push_back(std::move(change));
  }
  return out;
}

std::vector<std::string> texts_of_member(const json::Value* member, bool keep_empty) {
  std::vector<std::string> out;
  if (!member || !member->is_array()) return out;
  for (const json::Value& v : member->as_array()) {
    std::string text = store::js_string_of(v);
    if (keep_empty || !text.empty()) out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> new_streams_of(const json::Value* member, const store::SyncMeta& meta) {
  std::vector<std::string> out = texts_of_member(member, true);
  StreamRoom room(meta);
  // The lambda holds the room by reference, so all calls draw on the same count. With one place
  // left, the new ids x, y, x leave x, x: y is refused, and the repeated x needs no second place.
  std::erase_if(out, [&](const std::string& id) { return !room.admit(id); });
  return out;
}

void advance_cursors(store::SyncMeta& meta, const json::Value* cursors) {
  if (!cursors || !cursors->is_object()) return;
  // The room refers to the metadata this loop writes to. A stream added below is still counted
  // once, because admit looks in the metadata before it takes room.
  StreamRoom room(meta);
  for (const json::Member& m : cursors->as_object()) {
    // The value is checked before the id is admitted, so that a stream with an unusable cursor
    // takes no room from a later one.
    const std::optional<int64_t> cursor = m.value.is_integer() ? m.value.get_i64() : std::nullopt;
    if (!cursor || !room.admit(m.key)) continue;
    const auto acked = meta.acked.find(m.key);
    // The acknowledged position only rises, while the cursor follows the server in both
    // directions. With acked at 50, a cursor of 40 leaves acked at 50 and sets the cursor to 40; a
    // cursor of 60 sets both to 60. A stream without a position compares against 0, so a first
    // cursor of 0 adds no acked entry.
    if (*cursor > (acked == meta.acked.end() ? 0 : acked->second)) meta.acked.insert_or_assign(m.key, *cursor);
    meta.cursors.insert_or_assign(m.key, *cursor);
  }
}

// The span points into `body`, so the caller must keep the body alive while it uses the elements.
std::span<const json::Value> array_member(const json::Value& body, std::string_view key) {
  const json::Value* m = body.find(key);
  if (!m || !m->is_array()) return {};
  return m->as_array();
}

std::optional<PullError> read_pull_error(const json::Value& body) {
  const json::Value* e = body.find("pull_error");
  if (!e || !e->is_object()) return std::nullopt;
  PullError out;
  // A status that does not fit stays 0: with 70000 the range test fails, the cast is not made, and
  // pull_failure later reports 503.
  if (const json::Value* http = e->find("http"); http && http->is_integer())
    if (const auto status = http->get_u64(); status && *status <= UINT16_MAX) out.status = uint16_t(*status);
  out.error = net::cut_chars(text_member(*e, "error").value_or(""), net::bounds::kErrorCodeChars);
  return out;
}

PullAction pull_error_action(uint16_t status, bool resync_required, uint32_t& bad_requests) {
  if (status == 410) return PullAction::Redownload;
  if (status == 400) {
    // The caller keeps the count between calls. Without "resync_required", the first two 400s find
    // 0 and 1 and re-download; the third finds 2 and fails, leaving the count as it is. A 400 with
    // "resync_required" is never refused here but still raises the count, so it uses up the
    // allowance of later ones.
    if (!resync_required && bad_requests >= 2) return PullAction::Fail;
    ++bad_requests;
    return PullAction::Redownload;
  }
  if (status == 404 && !resync_required) return PullAction::Reregister;
  return resync_required ? PullAction::Redownload : PullAction::Fail;
}

SyncError pull_failure(const PullError& e) {
  return sync_error(e.error.empty() ? "unavailable" : e.error, e.status != 0 ? e.status : 503);
}

}  // namespace bx::sync
