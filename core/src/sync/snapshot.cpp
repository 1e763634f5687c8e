/*
 * Asks the server for a snapshot, fetches its pages into the store's stage and applies them at the
 * end; it also registers the replica. download_snapshot loops over create_snapshot, run when the
 * meta holds no snapshot, and stage_pages, whose outcome decides whether to apply, stop, or drop
 * the snapshot and go round again. meta.snapshot ties them together: its token and position make
 * the path of the next page, so it must be set before stage_pages runs.
 */
#include "sync/snapshot.h"

#include "base/checked.h"
#include "net/answer_bounds.h"
#include "store/codec.h"
#include "store/remote_change.h"
#include "sync/paging_query.h"
#include "sync/stream_room.h"
#include "sync/uri_component.h"

namespace bx::sync {

namespace {

// How stage_pages ended: no page left, snapshot gone in one of two ways, or page limit reached
// with more to come. Failed requests and store errors are not here; they end the step itself.
enum class Pages : uint8_t { Complete, Expired, Unknown, Cut };

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array a;
  a.reserve(texts.size());
  for (const std::string& t : texts) a.push_back(json::Value(t));
  return json::Value(std::move(a));
}

uint16_t status_of(const net::HttpResult& r) { return r.reply ? r.reply->status : 0; }

// POST "/v2/snapshots"; the new snapshot replaces the stage.
Step<StepStatus> create_snapshot(FlowContext cx, const std::optional<std::vector<std::string>>& streams, bool full) {
  store::SyncMeta& meta = cx.meta;
  json::Object body{{"replica_id", meta.replica_id ? json::Value(*meta.replica_id) : json::Value()},
                    {"sharing_version", json::Value(1)}};
  // A full snapshot leaves "older_done" out, as download_snapshot starts the older tier for those
  // rows; a snapshot of named streams starts no tier and so asks for them at once.
  if (full) {
    body.push_back({"want", text_array({"open", "recent_done"})});
  } else if (streams) {
    body.push_back({"want", text_array({"open", "recent_done", "older_done"})});
  }
  if (streams) body.push_back({"streams", text_array(*streams)});
  const net::HttpResult answer =
      co_await await_reply(*cx.inputs.slot, "POST", "/v2/snapshots", json::Value(std::move(body)));
  BX_CO_LET(const json::Value reply, read_answer_object(answer));
  std::optional<std::string> token = handed_out_text(reply.find("snapshot_token"), net::bounds::kTokenBytes);
  // Checked before the meta changes, so an answer without a usable token leaves the stored
  // snapshot fields as they were.
  if (!token) co_return err(sync_error("unavailable", status_of(answer)));
  store::RemoteVersions cursors = store::read_field_versions(reply.find("cursors"));
  StreamRoom room(meta);
  std::erase_if(cursors, [&](const auto& entry) { return !room.admit(entry.first); });
  // No position yet: the first page is asked for without one. The kind is stored so that a later
  // session can tell how to apply the rows.
  meta.snapshot = store::Snapshot{std::move(*token), std::nullopt, std::move(cursors), std::string(full ? "full" : "streams")};
  co_return stored(cx.inputs.store.clear_stage(meta));
}

// Fetches and stages pages from the snapshot's position until the last. A
// snapshot the server does not know leaves the answer's error in `unknown`.
Step<StepResult<Pages>> stage_pages(FlowContext cx, uint32_t max_pages, SyncError& unknown) {
  store::SyncMeta& meta = cx.meta;
  // With a limit of 2 and three pages, the second page is staged, then Cut is returned with the
  // position at the third. With two pages the second ends as Complete, since has_more is looked at
  // before the limit.
  for (uint32_t pages = 1;; ++pages) {
    // A stored token no server would have handed out: no server knows it.
    if (!is_usable_token(meta.snapshot->token)) {
      unknown = sync_error("not_found", 0);
      co_return Pages::Unknown;
    }
    const net::HttpResult answer =
        co_await await_reply(*cx.inputs.slot, "GET", snapshot_page_path(meta.snapshot->token, meta.snapshot->after));
    // Asked before read_page, so that a gone snapshot comes back as an outcome the caller can
    // restart from and not as a failed step.
    switch (snapshot_gone(answer)) {
      case SnapshotGone::No: break;
      case SnapshotGone::Expired: co_return Pages::Expired;
      case SnapshotGone::Unknown:
        unknown = classify_http_answer(answer).error();
        co_return Pages::Unknown;
    }
    BX_CO_LET(const json::Value reply, read_page(answer));
    std::vector<store::SnapshotRow> rows;
    // read_page has made sure that "rows" is there and is an array, so the pointer needs no check.
    const json::Array& page = reply.find("rows")->as_array();
    rows.reserve(page.size());
    for (const json::Value& row : page) {
      store::SnapshotRow read = store::read_snapshot_row(row);
      // A row whose id no real row has is refused alone.
      if (net::fits(read.entity_id, net::bounds::kIdBytes)) rows.push_back(std::move(read));
    }
    const json::Value* next = reply.find("next_after");
    // Set before stage_rows, which is given the meta: rows and position must be stored together,
    // or a restart would skip or repeat a page.
    meta.snapshot->after = next && next->is_string() ? std::optional<std::string>(next->as_string()) : std::nullopt;
    BX_CO_TRY(stored(cx.inputs.store.stage_rows(meta, rows)));
    const json::Value* more = reply.find("has_more");
    if (!(more && more->get_bool() == true)) co_return Pages::Complete;
    if (pages >= max_pages) co_return Pages::Cut;
  }
}

bool is_text(const json::Value* v) { return v && v->is_string() && !v->as_string().empty(); }
bool object_or_absent(const json::Value* v) { return !v || v->is_object(); }

// An empty "fields" object reads, and the two version objects may be missing, but an explicit null
// for either does not. A missing id fails the whole page here, while one that is too long only
// loses its row in stage_pages.
bool row_reads(const json::Value& row) {
  return row.is_object() && is_text(row.find("entity_type")) && is_text(row.find("entity_id")) &&
         row.find("fields") && row.find("fields")->is_object() && object_or_absent(row.find("field_versions")) &&
         object_or_absent(row.find("field_hlc"));
}

}  // namespace

Result<json::Value, SyncError> read_page(const net::HttpResult& answer) {
  auto body = read_answer_object(answer);
  if (!body) return body;
  const json::Value* rows = body->find("rows");
  if (!rows || !rows->is_array()) return err(sync_error("unavailable", status_of(answer)));
  for (const json::Value& row : rows->as_array())
    if (!row_reads(row)) return err(sync_error("unavailable", status_of(answer)));
  return body;
}

bool is_usable_token(std::string_view text) { return !text.empty() && text != "." && text != ".."; }

// The checks run on the text form, so a number 42 is measured and returned as "42".
std::optional<std::string> handed_out_text(const json::Value* v, size_t bytes) {
  if (!v || !(v->is_string() || v->is_number())) return std::nullopt;
  std::string text = store::js_string_of(*v);
  if (!is_usable_token(text) || !net::fits(text, bytes)) return std::nullopt;
  return text;
}

// Encoding keeps the token one path segment: "a/b" becomes "a%2Fb".
std::string snapshot_page_path(const std::string& token, const std::optional<std::string>& after) {
  return "/v2/snapshots/" + encode_uri_component(token) + "?" +
         paging_query(after ? std::optional<std::string_view>(*after) : std::nullopt);
}

// Without a reply nothing is known of the snapshot, so it is kept. A 404 counts only with a text
// under "error"; a bare 404 page must not throw away a download in progress.
SnapshotGone snapshot_gone(const net::HttpResult& answer) {
  if (!answer.reply) return SnapshotGone::No;
  const net::HttpReply& r = *answer.reply;
  if (r.status == 410) return SnapshotGone::Expired;
  const json::Value* code = r.status == 404 ? r.body.find("error") : nullptr;
  return code && code->is_string() ? SnapshotGone::Unknown : SnapshotGone::No;
}

void count_unknown_snapshot(SnapshotBudget& budget, SyncError error) {
  if (++budget.unknown >= 2) budget.refused = std::move(error);
}

Step<StepStatus> download_snapshot(FlowContext cx, std::optional<std::vector<std::string>> streams, bool full,
                                   bool bootstrap, uint32_t max_pages) {
  store::SyncMeta& meta = cx.meta;
  cx.snapshots.gone = false;
  for (uint32_t restarts = 0;;) {
    if (!meta.snapshot) {
      // Looked at only when a new snapshot is needed, so a stored one is still continued after a
      // refusal.
      if (cx.snapshots.refused) {
        cx.snapshots.gone = true;
        co_return err(*cx.snapshots.refused);
      }
      BX_CO_TRY(co_await create_snapshot(cx, streams, full));
    }
    SyncError unknown;
    BX_CO_LET(const Pages pages, co_await stage_pages(cx, max_pages, unknown));
    if (pages == Pages::Complete) break;
    // The stage keeps what arrived and the snapshot its position: the next
    // session goes on from there.
    if (pages == Pages::Cut) co_return err(sync_error("snapshot_incomplete", 0));
    if (pages == Pages::Expired) {
      // The first and second expiry restart; the third fails and leaves meta.snapshot set. Unknown
      // snapshots do not add to this count.
      if (restarts == kMaxSnapshotRestarts) {
        cx.snapshots.gone = true;
        co_return err(sync_error("snapshot_expired", 410));
      }
      ++restarts;
    } else {
      // Not kept: no later session could ask for its pages either.
      count_unknown_snapshot(cx.snapshots, std::move(unknown));
    }
    // A download of some streams, continued from an earlier session, starts
    // over for the streams its snapshot covered.
    if (!streams && meta.snapshot->kind == "streams") {
      streams.emplace();
      // The names are the keys of the cursors, so they must be copied before the reset below drops
      // them.
      for (const auto& [stream, cursor] : meta.snapshot->cursors) streams->push_back(stream);
    }
    meta.snapshot.reset();
    BX_CO_TRY(stored(cx.inputs.store.clear_stage(meta)));
  }

  // The stored kind wins over `full`, since a continued download may have been started by a call
  // with another value.
  const bool whole = meta.snapshot->kind ? *meta.snapshot->kind == "full" : full;
  // For a full snapshot at 1700000000000 the cutoff is 1697321600000, 31 days earlier; sat_sub
  // stops at the type's limit instead of wrapping.
  const int64_t cutoff = whole ? sat_sub(cx.inputs.now, kRecentDoneMs) : 0;
  // The tier of older rows is stored with the apply: a session that ends
  // right after it still loads them, and until they are in, the operations
  // waiting for their versions are not pushed (store_load_push).
  if (whole) meta.older = store::OlderTier{};
  BX_CO_LET(const store::ApplyOutcome applied,
            stored(cx.inputs.store.apply_stage(meta, whole, cutoff, bootstrap, cx.inputs.now)));
  count_apply(cx, applied, 0);
  co_return Ok{};
}

Step<StepStatus> register_replica(FlowContext cx) {
  store::SyncMeta& meta = cx.meta;
  json::Value body(json::Object{{"platform", json::Value(meta.platform)}, {"sharing_version", json::Value(1)}});
  const net::HttpResult answer = co_await await_reply(*cx.inputs.slot, "POST", "/v1/replicas", std::move(body));
  BX_CO_LET(const json::Value reply, read_answer_object(answer));
  std::optional<std::string> id = handed_out_text(reply.find("replica_id"), net::bounds::kIdBytes);
  if (!id) co_return err(sync_error("unavailable", status_of(answer)));
  // Reached only with a usable id, so a failed registration changes neither the id nor the
  // acknowledged positions.
  meta.replica_id = std::move(*id);
  meta.acked.clear();
  co_return stored(cx.inputs.store.save_meta(meta));
}

}  // namespace bx::sync
