/*
 * Downloads older completed rows page by page and hands each page to the store together with the
 * sync metadata. Both download steps first move their paging position in cx.meta and then call
 * apply_snapshot_page, so a page's rows and the position after them go into one apply_answer call.
 * A later run resumes from that position: a cursor per list in meta.history, or the token and
 * `after` in meta.older.
 */
#include "sync/history.h"

#include "net/answer_bounds.h"
#include "sync/snapshot.h"
#include "sync/sync_answer.h"

namespace bx::sync {

namespace {

// Only a boolean true counts; a missing member or one of another type reads as the last page.
bool has_more(const json::Value& body) {
  const json::Value* more = body.find("has_more");
  return more && more->get_bool() == true;
}

const std::string* text_member(const json::Value& body, std::string_view key) {
  const json::Value* v = body.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

}  // namespace

// The caller must move the position in cx.meta before this call, or the new position does not go
// in with these rows.
StepStatus apply_snapshot_page(FlowContext cx, const json::Value& body, bool older_rows) {
  store::AnswerBatch page;
  page.changes = read_changes(body.find("rows"));
  if (const std::string* now = text_member(body, "now")) page.now_stamp = *now;
  page.now = cx.inputs.now;
  page.older_rows = older_rows;
  // Counted here because the page is moved into the store on the next line.
  const uint64_t pulled = page.changes.size();
  auto applied = stored(cx.inputs.store.apply_answer(cx.meta, std::move(page)));
  if (!applied) return err(std::move(applied).error());
  count_apply(cx, *applied, pulled);
  return Ok{};
}

Step<StepStatus> load_history_page(FlowContext cx, std::string list_id) {
  store::SyncMeta& meta = cx.meta;
  const auto cursor = meta.history.find(list_id);
  if (cursor != meta.history.end() && cursor->second == kHistoryDone) co_return Ok{};
  json::Object body{{"list_id", json::Value(list_id)}, {"limit", json::Value(kHistoryPageLimit)}};
  if (cursor != meta.history.end()) body.push_back({"before", json::Value(cursor->second)});
  const net::HttpResult answer =
      co_await await_reply(*cx.inputs.slot, "POST", "/v2/history", json::Value(std::move(body)));
  BX_CO_LET(const json::Value reply, read_page(answer));
  const std::string* next = text_member(reply, "next_before");
  // Without `next_before` there is nothing to ask for next, so the list ends as done even if the
  // answer says has_more.
  meta.history.insert_or_assign(list_id, next && has_more(reply) ? *next : std::string(kHistoryDone));
  co_return apply_snapshot_page(cx, reply, false);
}

Step<StepStatus> load_older_tier(FlowContext cx) {
  store::SyncMeta& meta = cx.meta;
  uint32_t restarts = 0;
  // Restarts use up passes too. Running out of passes returns Ok with the tier still open, and a
  // later call goes on from meta.older.
  for (uint32_t pass = 0; pass < kMaxTierPasses; ++pass) {
    if (!meta.older || meta.older->done) co_return Ok{};
    // A stored token no server would have handed out is made anew.
    if (meta.older->token && !is_usable_token(*meta.older->token)) meta.older->token.reset();
    if (!meta.older->token) {
      if (cx.snapshots.refused) co_return err(*cx.snapshots.refused);
      json::Value body(json::Object{{"want", json::Value(json::Array{json::Value("older_done")})},
                                    {"sharing_version", json::Value(1)}});
      const net::HttpResult created = co_await await_reply(*cx.inputs.slot, "POST", "/v2/snapshots", std::move(body));
      BX_CO_LET(const json::Value reply, read_answer_object(created));
      std::optional<std::string> token = handed_out_text(reply.find("snapshot_token"), net::bounds::kTokenBytes);
      if (!token) co_return err(sync_error("unavailable", created.reply ? created.reply->status : 0));
      // Replaces the whole tier, so `after` from the old token is dropped and paging starts again
      // at the first page.
      meta.older = store::OlderTier{std::move(token), std::nullopt, false};
    }
    const net::HttpResult answer =
        co_await await_reply(*cx.inputs.slot, "GET", snapshot_page_path(*meta.older->token, meta.older->after));
    if (const SnapshotGone gone = snapshot_gone(answer); gone != SnapshotGone::No) {
      if (gone == SnapshotGone::Unknown) {
        // An unknown snapshot draws on the budget in cx.snapshots, an expired one on `restarts`,
        // which lasts only for this call.
        count_unknown_snapshot(cx.snapshots, classify_http_answer(answer).error());
      } else if (++restarts > kMaxSnapshotRestarts) {
        co_return err(sync_error("snapshot_expired", 410));
      }
      meta.older->token.reset();
      continue;
    }
    BX_CO_LET(const json::Value reply, read_page(answer));
    const std::string* next = text_member(reply, "next_after");
    meta.older->after = next ? std::optional<std::string>(*next) : std::nullopt;
    if (!has_more(reply)) {
      // Set before the apply so that the last rows and the done mark go in together.
      meta.older->done = true;
      meta.older->token.reset();
    }
    BX_CO_TRY(apply_snapshot_page(cx, reply, true));
    if (meta.older->done) co_return Ok{};
  }
  co_return Ok{};
}

}  // namespace bx::sync
