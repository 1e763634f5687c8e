/*
 * Runs the exchanges of one call as a loop: load the pending operations, settle those that
 * expired, send a batch, and let take_answer store the answer and say whether to go on. The
 * metadata, counters and store reach each step through the FlowContext, while Round keeps the
 * limits and counts that outlast a single exchange. Order matters inside take_answer: streams are
 * reconciled first, then results and changes are stored, and only then is a failed pull acted on,
 * so whatever the server did settle is kept even when the pull failed.
 */
#include "sync/round.h"

#include <algorithm>

#include "base/checked.h"
#include "hlc/hlc.h"
#include "sync/manifest.h"
#include "sync/push_batch.h"
#include "sync/snapshot.h"
#include "sync/sync_answer.h"

namespace bx::sync {

namespace {

using store::Op;

// Reaching this is no error: sync_round returns Ok.
constexpr uint32_t kMaxExchanges = 1000;
constexpr uint32_t kMaxResyncs = 3;

struct Round {
  // Only goes down during a call. Once one refused operation has brought it to 1, the operations
  // after it go out one by one as well.
  size_t batch_limit = kMaxPushOps;
  uint32_t exchanges = 0;  // begun in this call
  // Handed to pull_error_action, which gives up on a plain 400 once two came before it.
  uint32_t bad_requests = 0;
  uint32_t resyncs = 0;
  bool asked_time = false;  // an exchange of this call went out, its answer with the server's time
};

// Operations the round settles itself, as the server's results would be.
StepStatus settle_locally(FlowContext cx, std::vector<OpResult> pairs) {
  store::AnswerBatch batch;
  batch.results = std::move(pairs);
  batch.now = cx.inputs.now;
  auto applied = stored(cx.inputs.store.apply_answer(cx.meta, std::move(batch)));
  if (!applied) return err(std::move(applied).error());
  // Zero pulled, as these results were made here and no change came with them.
  count_apply(cx, *applied, 0);
  return Ok{};
}

Step<StepStatus> redownload(FlowContext cx, Round& round) {
  // Counts before comparing, so three downloads run and the fourth request for one ends the round.
  if (++round.resyncs > kMaxResyncs) co_return err(sync_error("resync_loop", 410));
  cx.meta.snapshot.reset();
  co_return co_await download_snapshot(cx, std::nullopt, true, false);
}

// A new replica; the operations refused for the old one's sake are sent
// again as new operations.
Step<StepStatus> reregister(FlowContext cx, const Round& round, const std::vector<Op>& held) {
  cx.meta.replica_id.reset();
  BX_CO_TRY(co_await register_replica(cx));
  if (held.empty()) co_return Ok{};
  std::vector<std::pair<std::string, std::string>> renames;
  renames.reserve(held.size());
  // The count already includes the exchange being answered, so the first exchange of a call
  // derives its new ids with 0.
  for (const Op& op : held) renames.emplace_back(op.op_id, derive_op_id(op.op_id, round.exchanges - 1));
  co_return stored(cx.inputs.store.rename_ops(cx.meta, renames, true));
}

// The rest of an exchange after a 2xx answer: true when another exchange
// follows.
Step<StepResult<bool>> take_answer(FlowContext cx, Round& round, const std::vector<Op>& sent, size_t loaded,
                                   json::Value body) {
  store::SyncMeta& meta = cx.meta;
  const int64_t now = cx.inputs.now;
  const store::SyncStore& store = cx.inputs.store;

  std::string now_text;
  if (const json::Value* stamp = body.find("now"); stamp && stamp->is_string()) {
    now_text = stamp->as_string();
    // A server at 5000 and a device at 4000 give a skew of 1000. Text that does not parse leaves
    // the stored skew alone, though it is still passed on as the answer's stamp.
    if (const auto server = hlc::parse_hlc_text(now_text)) meta.server_skew_ms = sat_sub(int64_t(server->ms), now);
  }
  const std::optional<PullError> pull_error = read_pull_error(body);

  // Streams: only an explicit manifest takes a list away.
  StreamReconcile streams = reconcile_streams(meta, read_manifest(body.find("manifest"), meta), !pull_error);
  const std::vector<std::string> purged =
      lists_to_purge(texts_of_member(body.find("detached_streams"), false), streams.lost);
  if (!purged.empty()) {
    BX_CO_LET(const store::ApplyOutcome out, stored(store.purge_list(meta, purged, now)));
    count_apply(cx, out, 0);
  }
  if (!streams.epoch_changes.empty()) BX_CO_TRY(stored(store.restamp_epoch(meta)));

  const std::span<const json::Value> results = array_member(body, "results");
  std::vector<Op> held;
  // On a 404 the operations refused as "not_found" are kept out of the pairs below. Settled now,
  // they would be refused for good and reregister could not send them again.
  if (pull_error && pull_error->status == 404) held = next_op_not_found(sent, results);
  store::AnswerBatch answer;
  answer.results = pair_op_results(sent, held, results);
  // Whatever is not marked "rejected" counts as accepted, a result without a status included. The
  // sum reaches the counters only once the answer is stored.
  const uint64_t accepted = uint64_t(std::count_if(answer.results.begin(), answer.results.end(), [](const OpResult& p) {
    const json::Value* status = p.second.find("status");
    return !(status && status->is_string() && status->as_string() == "rejected");
  }));
  // A failed pull brings neither changes nor cursors: a cursor moved without its changes would
  // skip them for good.
  if (!pull_error) {
    answer.changes = read_changes(body.find("changes"));
    advance_cursors(meta, body.find("cursors"));
  }
  // Taken now because the answer is moved into the store below.
  const uint64_t pulled = answer.changes.size();
  answer.now_stamp = std::move(now_text);
  answer.now = now;
  BX_CO_LET(const store::ApplyOutcome applied, stored(store.apply_answer(meta, std::move(answer))));
  cx.counters.accepted += accepted;
  count_apply(cx, applied, pulled);

  if (pull_error) {
    const json::Value* resync = body.find("resync_required");
    switch (pull_error_action(pull_error->status, resync && resync->get_bool() == true, round.bad_requests)) {
      case PullAction::Redownload:
        BX_CO_TRY(co_await redownload(cx, round));
        co_return true;
      case PullAction::Reregister:
        BX_CO_TRY(co_await reregister(cx, round, held));
        co_return true;
      case PullAction::Fail:
        co_return err(pull_failure(*pull_error));
    }
  }

  const std::vector<std::string> new_streams = new_streams_of(body.find("new_streams"), meta);
  // New streams are left out here and get their time only after their snapshot has arrived, so a
  // failed download does not make them look synced.
  for (const auto& [stream, record] : meta.streams)
    if (std::find(new_streams.begin(), new_streams.end(), stream) == new_streams.end())
      meta.last_synced_at.insert_or_assign(stream, now);
  if (!new_streams.empty()) {
    meta.snapshot.reset();
    BX_CO_TRY(co_await download_snapshot(cx, new_streams, false, false));
    for (const std::string& stream : new_streams) meta.last_synced_at.insert_or_assign(stream, now);
    BX_CO_TRY(stored(store.save_meta(meta)));
    co_return true;
  }
  // Any of three reasons asks for another exchange. With 1200 operations loaded and 500 sent, the
  // second alone is enough.
  const json::Value* more = body.find("has_more");
  co_return (more && more->get_bool() == true) || sent.size() < loaded || applied.more_to_push;
}

}  // namespace

Step<StepStatus> sync_round(FlowContext cx) {
  Round round;
  for (;;) {
    if (round.exchanges == kMaxExchanges) co_return Ok{};
    // Counts passes of the loop, so one that only settles expired operations uses up a turn too.
    ++round.exchanges;
    BX_CO_LET(const store::PushLoad load, stored(cx.inputs.store.load_push()));

    const int64_t server_now = sat_add(cx.inputs.now, cx.meta.server_skew_ms);
    std::vector<Op> expired = select_expired_ops(load.ops, cx.inputs.now, server_now);
    // The skew stored is as old as the last answer: this device's clock may
    // have been set since, ageing both of an operation's clocks at once.
    // Nothing is refused on it before an exchange of this round, sent
    // without operations when need be, has brought the server's time.
    const bool ask_time = !expired.empty() && !round.asked_time;
    if (!expired.empty() && !ask_time) {
      std::vector<OpResult> refused;
      refused.reserve(expired.size());
      for (const Op& op : expired) refused.push_back(synthetic_rejection(op, 409, "op_expired"));
      BX_CO_TRY(settle_locally(cx, std::move(refused)));
      // Starts over to load the log again without the operations just refused.
      continue;
    }
    // Set even if the answer turns out to carry no time: the stored skew then has to do, or the
    // loop would go on asking.
    round.asked_time = true;

    const std::vector<Op> batch = ask_time ? std::vector<Op>() : select_push_batch(load.ops, round.batch_limit);
    if (!batch.empty()) {
      std::vector<std::string> ids;
      ids.reserve(batch.size());
      for (const Op& op : batch) ids.push_back(op.op_id);
      // Marked before the request leaves, so that operations whose answer is lost are known to be
      // in flight and go again.
      BX_CO_TRY(stored(cx.inputs.store.mark_sent(cx.meta, ids)));
    }
    const net::HttpResult answer =
        co_await await_reply(*cx.inputs.slot, "POST", "/v2/sync", sync_request_body(cx.meta, batch));

    // An exchange without operations cannot be made smaller, so its refusal is left to
    // read_answer_object.
    if (answer.reply && is_size_refusal(answer.reply->status) && !batch.empty()) {
      if (batch.size() > 1) {
        // Halves what was really sent, not the limit: a last batch of 8 goes to 4 even while the
        // limit is still 500.
        round.batch_limit = halved_batch_size(batch.size());
      } else {
        std::vector<OpResult> refused = {synthetic_rejection(batch.front(), answer.reply->status, "invalid_request")};
        BX_CO_TRY(settle_locally(cx, std::move(refused)));
      }
      continue;
    }
    BX_CO_LET(json::Value body, read_answer_object(answer));
    BX_CO_LET(const bool again, co_await take_answer(cx, round, batch, load.ops.size(), std::move(body)));
    // An exchange sent only for the time is always followed by another, since the pending
    // operations have yet to be judged by it.
    if (!again && !ask_time) co_return Ok{};
  }
}

}  // namespace bx::sync
