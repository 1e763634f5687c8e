/*
 * Sends the pending upload and repeats it when the server reports that the account's state has
 * changed. An accepted upload yields the id map and the renamed titles, which go to remap_ids
 * together with the updated metadata. After a changed state the coroutine reads the account again,
 * then either saves the new expected state and sends the same rows under the same upload id, or
 * drops the upload and returns the account to confirm. Metadata is changed in memory through
 * cx.meta first and reaches the store with the call that follows.
 */
#include "sync/upload.h"

#include <algorithm>

#include "net/answer_bounds.h"
#include "store/codec.h"

namespace bx::sync {

namespace {

// Counts reads of the account state, not uploads. The first and second reads may each lead to
// another upload; after the third, 3 < 3 is false and the user is asked, so at most three uploads
// are sent in one run.
constexpr uint32_t kMaxStateChecks = 3;

bool is_inbox_row(const store::WireRow& row) {
  const json::Value* kind = row.fields.find("kind");
  return row.entity == "list" && kind && kind->is_string() && kind->as_string() == "inbox";
}

store::AccountCounts read_account_state(const json::Value& body) {
  store::AccountCounts out;
  const json::Value* state = body.find("state");
  // Anything but the text "has_data", a missing member included, reads as "empty", so a repeated
  // upload expects one of these two states.
  out.state = state && state->is_string() && state->as_string() == "has_data" ? "has_data" : "empty";
  const json::Value* counts = body.find("counts");
  const auto count = [&](std::string_view key) -> int64_t {
    const json::Value* v = counts && counts->is_object() ? counts->find(key) : nullptr;
    // A count that is missing, not an integer or out of the signed 64-bit range becomes 0.
    return v && v->is_integer() ? v->get_i64().value_or(0) : 0;
  };
  out.lists = count("lists");
  out.tasks = count("tasks");
  return out;
}

// The server's ids for the uploaded rows; none when one is beyond the bound
// of an id (it would become a stored row id).
std::optional<store::IdMap> read_id_map(const json::Value& body) {
  store::IdMap ids;
  if (const json::Value* m = body.find("id_map"); m && m->is_object())
    for (const json::Member& entry : m->as_object())
      if (entry.value.is_string()) {
        if (!net::fits(entry.value.as_string(), net::bounds::kIdBytes)) return std::nullopt;
        ids.insert_or_assign(entry.key, entry.value.as_string());
      }
  return ids;
}

std::vector<std::pair<std::string, std::string>> read_renamed_lists(const json::Value& body) {
  std::vector<std::pair<std::string, std::string>> out;
  if (const json::Value* a = body.find("renamed_lists"); a && a->is_array())
    for (const json::Value& item : a->as_array()) {
      const json::Value* id = item.find("id");
      const json::Value* title = item.find("title");
      // An id of another type is turned into text, but the title must already be one; an unfit
      // item is skipped alone.
      if (id && title && title->is_string()) out.emplace_back(store::js_string_of(*id), title->as_string());
    }
  return out;
}

// The status and the code must both match. A 409 with another code goes on to read_answer_object
// and ends the step as an ordinary error.
bool is_account_state_changed(const net::HttpResult& r) {
  if (!r.reply || r.reply->status != 409) return false;
  const json::Value* e = r.reply->body.find("error");
  return e && e->is_string() && e->as_string() == "account_state_changed";
}

}  // namespace

json::Value upload_rows_value(const std::vector<store::WireRow>& rows, std::string_view time_zone) {
  json::Array out;
  out.reserve(rows.size());
  for (const store::WireRow& row : rows) {
    out.push_back(json::Value(json::Object{{"entity", json::Value(row.entity)},
                                           {"id", json::Value(row.id)},
                                           {"fields", store::upload_fields(row, time_zone).into_value()}}));
  }
  return json::Value(std::move(out));
}

Step<StepStatus> upload_local_rows(FlowContext cx) {
  store::SyncMeta& meta = cx.meta;
  const store::SyncStore& store = cx.inputs.store;
  if (!meta.upload) co_return err(sync_error("internal", 0));
  // A copy, because meta.upload is reset below while the rows are still needed by remap_ids.
  const store::Upload upload = *meta.upload;
  const json::Value rows = upload_rows_value(upload.rows, store.time_zone());
  // Local data other than the inbox must not be merged into an account
  // the user has not seen.
  const bool data_matters = std::any_of(upload.rows.begin(), upload.rows.end(),
                                        [](const store::WireRow& r) { return !is_inbox_row(r); });

  std::string expected = upload.expected_state;
  for (uint32_t checks = 0;;) {
    // Built anew for each pass, since the request takes the body by move; `rows` is copied into it
    // and kept for the next pass.
    json::Value body(json::Object{{"upload_id", json::Value(upload.upload_id)},
                                  {"expected_state", json::Value(expected)},
                                  {"name_suffix", json::Value(upload.name_suffix)},
                                  {"rows", rows}});
    const net::HttpResult answer = co_await await_reply(*cx.inputs.slot, "POST", "/v1/uploads", std::move(body));
    if (!is_account_state_changed(answer)) {
      // The reply is checked and its ids are read before the metadata is touched, so a failure up
      // to there leaves the upload pending with its id and rows.
      BX_CO_LET(const json::Value reply, read_answer_object(answer));
      const std::optional<store::IdMap> ids = read_id_map(reply);
      if (!ids) co_return err(sync_error("unavailable", answer.reply->status));
      const std::vector<std::pair<std::string, std::string>> titles = read_renamed_lists(reply);
      meta.ack_upload_id = upload.upload_id;
      meta.upload.reset();
      meta.account_state = store::AccountState::Bootstrapping;
      co_return stored(store.remap_ids(meta, *ids, titles, upload.rows));
    }

    const net::HttpResult state = co_await await_reply(*cx.inputs.slot, "GET", "/v1/account/state");
    BX_CO_LET(const json::Value reply, read_answer_object(state));
    meta.account = read_account_state(reply);
    ++checks;
    bool retry = !data_matters && checks < kMaxStateChecks;
    if (retry) {
      // data_matters covers only the rows gathered in the upload. The store is asked as well, and
      // local rows it reports also stop the retry.
      BX_CO_LET(const bool local, stored(store.has_local_rows()));
      retry = !local;
    }
    if (retry) {
      expected = meta.account->state;
      // Saved before the upload is sent again, so that a run that ends in between leaves the new
      // expected state for the next one.
      meta.upload->expected_state = expected;
      BX_CO_TRY(stored(store.save_meta(meta)));
      continue;
    }
    // The account read just above is saved along with this, so the confirm state is stored with
    // the server's current state and counts.
    meta.upload.reset();
    meta.account_state = store::AccountState::Confirm;
    BX_CO_TRY(stored(store.save_meta(meta)));
    co_return err(sync_error("account_state_changed", 409));
  }
}

}  // namespace bx::sync
