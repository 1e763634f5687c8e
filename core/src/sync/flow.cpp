#include "sync/flow.h"

#include <algorithm>

#include "sync/history.h"
#include "sync/round.h"
#include "sync/snapshot.h"
#include "sync/step.h"
#include "sync/upload.h"

namespace bx::sync {

namespace {

using store::AccountState;

// POST "/v1/uploads/{id}/ack"; a 404 (the server no longer knows the
// upload) counts as done. An id that makes no path segment (it may come
// from the older data files) is never sent and counts as done too.
Step<StepStatus> acknowledge_upload(FlowContext cx) {
  if (const std::optional<std::string> id = net::path_segment(*cx.meta.ack_upload_id)) {
    const net::HttpResult answer = co_await await_reply(*cx.inputs.slot, "POST", "/v1/uploads/" + *id + "/ack");
    if (!answer.reply || answer.reply->status != 404) BX_CO_TRY(classify_http_answer(answer));
  }
  cx.meta.ack_upload_id.reset();
  co_return stored(cx.inputs.store.save_meta(cx.meta));
}

Step<StepStatus> run_sync_flow(FlowContext cx) {
  store::SyncMeta& meta = cx.meta;
  const store::SyncStore& store = cx.inputs.store;
  const bool tier_pending = meta.older && !meta.older->done;
  if (!cx.inputs.may_authorise) co_return err(sync_error("reauth", 0));

  if (meta.account_state == AccountState::Uploading) BX_CO_TRY(co_await upload_local_rows(cx));
  if (meta.account_state == AccountState::Bootstrapping) {
    if (meta.ack_upload_id) BX_CO_TRY(co_await acknowledge_upload(cx));
    if (!meta.replica_id) BX_CO_TRY(co_await register_replica(cx));
    BX_CO_TRY(co_await download_snapshot(cx, std::nullopt, true, true));
  }
  if (meta.account_state != AccountState::Synced) co_return Ok{};

  if (!meta.replica_id) BX_CO_TRY(co_await register_replica(cx));
  // A redownload asks for a new snapshot, whatever one was stored.
  if (cx.inputs.reason == SyncReason::Redownload && meta.snapshot) {
    meta.snapshot.reset();
    BX_CO_TRY(stored(store.clear_stage(meta)));
  }
  // An interrupted download goes on first. One whose snapshot the server no
  // longer has (and no new one came of it) fails the flow only after the
  // round: the changes waiting behind it still go out.
  std::optional<SyncError> gone;
  if (meta.snapshot) {
    StepStatus resumed = co_await download_snapshot(cx, std::nullopt, meta.snapshot->kind != "streams", false);
    if (!resumed && !cx.snapshots.gone) co_return resumed;
    if (!resumed) gone = std::move(resumed).error();
  }
  if (cx.inputs.older_list_id) {
    if (gone) co_return err(std::move(*gone));
    co_return co_await load_history_page(cx, *cx.inputs.older_list_id);
  }

  const bool redownload = cx.inputs.reason == SyncReason::Redownload;
  if (redownload) meta.resync = true;
  BX_CO_TRY(co_await sync_round(cx));
  if (gone) co_return err(std::move(*gone));
  if (meta.resync) {
    meta.snapshot.reset();
    BX_CO_TRY(co_await download_snapshot(cx, std::nullopt, true, false));
    // A row fetched again for the server's values (a refusal forgot them)
    // may be a task completed long ago, which only the older rows bring:
    // they come now, before anything else can judge the row by the value
    // the server refused.
    if (!redownload) BX_CO_TRY(co_await load_older_tier(cx));
    meta.resync = false;
  }
  BX_CO_LET(const bool published, stored(store.publish_extras(meta)));
  if (published) BX_CO_TRY(co_await sync_round(cx));
  // A tier a full snapshot of this flow created waits for the next flow,
  // unless edits made while the first upload was out wait for the versions
  // of rows only it brings (tasks completed long ago, store_load_push): then
  // it is loaded now, and a round after it sends them.
  bool waiting = false;
  if (meta.older && !meta.older->done) {
    BX_CO_LET(const store::PushLoad load, stored(store.load_push()));
    waiting = load.waiting != 0;
  }
  if (tier_pending || waiting) BX_CO_TRY(co_await load_older_tier(cx));
  if (waiting) BX_CO_TRY(co_await sync_round(cx));

  std::erase_if(meta.parked, [](const store::ParkedRow& p) { return !p.undo_blocked; });
  meta.last_sync_at = cx.inputs.now;
  meta.upgrade_required = false;
  meta.last_error.reset();
  co_return stored(store.save_meta(meta));
}

}  // namespace

std::unique_ptr<Flow> sync_flow(FlowContext cx) { return step_flow(*cx.inputs.slot, run_sync_flow(cx)); }

void count_apply(FlowContext cx, const store::ApplyOutcome& applied, uint64_t pulled) {
  cx.counters.pulled += pulled;
  cx.counters.changed_rows += uint64_t(std::max<int64_t>(applied.applied_count, 0));
  cx.counters.data_changed = cx.counters.data_changed || applied.changed;
  post_flow_lists(*cx.inputs.slot, applied.deleted_task_ids, applied.written_task_ids);
}

}  // namespace bx::sync
