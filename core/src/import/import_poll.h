// The import service: imports from another to-do service run on the server
// as a job; the engine starts it, passes the user's consent on, confirms,
// cancels and follows it by polling. The one import is remembered in the
// store (import/record.h); what ties requests to their answers, the poll's
// deadline and the refresh counters live here and are forgotten by a
// restart.
//
// Requests go out through the host queue with the purpose `Import` (the
// request kind, the key or job identifier it concerns, and the number it is
// registered under); their answers come back to apply_import_answer. Job
// requests name the job by the consent flow's token while the record has
// one ("/v1/imports/by-state/{state}"), else by its id; both are
// percent-encoded path segments, and a value that cannot be one sends
// nothing.
//
// The engine keeps no timer: the poll asks for a wake at `poll_deadline`
// (left out while `poll_blocked`), and the wake runs it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "command/kind.h"
#include "import/record.h"
#include "net/http_result.h"
#include "net/queue.h"
#include "sync/service.h"

namespace bx::changes {
struct Scope;
}

namespace bx::import {

using Status = Result<void, DomainError>;

// The kind carried in the purpose of every import request.
enum class ImportRequestKind : uint8_t {
  Connect = 0,      // POST "/v1/imports/mstodo/connect"
  Exchange = 1,     // POST "/v1/imports/mstodo/exchange": the consent's code or error
  Poll = 2,         // GET the job path
  Confirm = 3,      // POST the job path + "/confirm"
  Cancel = 4,       // POST the job path + "/cancel"
  CancelByKey = 5,  // POST "/v1/imports/by-key/{request_key}/cancel"
};

// An import request awaiting its answer: the refresh and exchange counters
// when it was sent.
struct ImportRequestInfo {
  uint32_t refresh_seq = 0;
  ImportRequestKind kind = ImportRequestKind::Connect;
  uint32_t exchange_count = 0;
};

// The last connect, kept to be sent again after a web-session reload.
struct SavedImportStart {
  std::string request_key;
  net::HttpRequest request;
};

// A cancel by key the server answered 404 to (it does not know the key yet).
struct PendingKeyCancel {
  std::string request_key;
  int64_t first_404_at = 0;
  uint32_t tries = 0;
};

// A cancel by key is given up as settled this long after its first 404.
inline constexpr int64_t kKeyCancelGiveUpMs = 90000;

// POST "/v1/imports/mstodo/connect" with auth; the body holds `tz` ("UTC"
// when empty), `request_key`, then `return_to` and `label_colors` only when
// given.
net::HttpRequest build_import_connect(std::string_view request_key, std::string_view return_to, std::string_view tz,
                                      bool label_colors);

// The delay of the poll for a record (none without one), before the web
// session's and the start's holds: 2000 ms doubling per 404 of a cancel by
// key up to 15000, 5000 while the user is asked (consent, confirm), 1500
// for any other running or cancelling import, none once it ended.
std::optional<int64_t> record_poll_delay(const std::optional<ImportState>& r,
                                         const std::optional<PendingKeyCancel>& key_cancel);

struct ImportPoll {
  ImportPoll(net::Queue& net, sync::Service& sync) : net(net), sync(sync) {}
  ImportPoll(const ImportPoll&) = delete;
  ImportPoll& operator=(const ImportPoll&) = delete;

  net::Queue& net;
  sync::Service& sync;

  std::optional<int64_t> poll_deadline;  // when the next timed poll is due
  std::optional<SavedImportStart> saved_start;
  std::optional<PendingKeyCancel> key_cancel;
  uint64_t request_seq = 0;  // the number of the last import request
  uint64_t sent_count = 0;
  std::map<uint64_t, ImportRequestInfo> requests;  // awaiting their answer
  std::optional<ImportRequestInfo> answering;      // the answer being applied
  uint32_t refresh_seq = 0;                        // import_refresh commands received
  uint32_t answered_seq = 0;                       // the refresh_seq the newest applicable answer covers
  uint32_t exchange_count = 0;
  bool poll_blocked = false;                  // the last timed poll found the account not ready
  bool refresh_asked = false;                 // a refresh waits to be served
  bool web_session_reload_pending = false;    // `reload_web_session` queued and not yet settled
  bool import_reauth = false;                 // an import request failed for lack of authentication
  bool start_pending = false;                 // the connect goes again once the web session is reloaded
  // What the pump last reported of the import view's parts kept here: the
  // answer of import_needs_sign_in and the two refresh counters.
  bool needs_sign_in_shown = false;
  std::pair<uint32_t, uint32_t> seqs_shown{0, 0};

  // ---- The record, with the runtime it touches

  Status save_import_state(changes::Scope& s, const ImportState& r);
  // Deletes the record; a refresh counts as answered.
  Status clear_import_state(changes::Scope& s);
  // Stores the code (dropping the consent page); a refresh counts as answered.
  Status set_import_error(changes::Scope& s, ImportState r, std::string code);
  // While the import runs or cancels, only "not_found", "unavailable" and
  // "account_deleted" are stored (a cancelling import is deleted by them);
  // other codes are dropped.
  Status apply_import_error(changes::Scope& s, std::string code);
  // Takes the job unless the stored one is final and newer; drops the
  // consent page and a settled cancel (a "cancelled" job deletes the
  // record); saves only a change; a job newly "done" starts a sync.
  Status apply_import_job(changes::Scope& s, ImportState r, const json::Value& job);
  // The account syncs, its session is usable and not blocked.
  Result<bool, DomainError> import_account_ready(changes::Scope& s);
  // An import runs, cancels or waits for its connect while the session
  // cannot serve it.
  Result<bool, DomainError> import_needs_sign_in(changes::Scope& s);
  Result<bool, DomainError> needs_sign_in_for(changes::Scope& s, const std::optional<ImportState>& record);

  // ---- Requests

  Status send_import_request(changes::Scope& s, ImportRequestKind kind, std::string text, net::HttpRequest request);
  // On the job path (by token, else by id); nothing without either.
  Status send_import_job_request(changes::Scope& s, ImportRequestKind kind, const ImportState& r,
                                 std::string method, std::string_view suffix);
  Status cancel_import_job(changes::Scope& s, const ImportState& r);
  Status cancel_import_by_key(changes::Scope& s, const std::string& request_key);
  // An import request of that kind is in flight or parked.
  bool import_request_out(ImportRequestKind kind) const;
  // In web-session mode, asks the host once to reload the web session:
  // queues `reload_web_session` unless a reload is pending.
  void request_web_session_reload(changes::OutcomeBuilder& out);

  // ---- Polling and refresh

  Result<std::optional<int64_t>, DomainError> import_poll_delay(changes::Scope& s);
  // The deadline never moves later than now + the current delay.
  Status schedule_import_poll(changes::Scope& s);
  // A session became usable again: the holds are lifted and a due poll runs
  // at the next wake.
  Status rearm_import_poll(changes::Scope& s);
  // At engine start: the holds are clear and a record that wants polling is
  // polled at once.
  Status start_import_poll(changes::Scope& s);
  // The wake's step: polls once the deadline has passed and the account is
  // ready, else holds the poll until a rearm.
  Status run_import_poll_timer(changes::Scope& s);
  Status poll_import_job(changes::Scope& s);
  Status import_refresh_step(changes::Scope& s);

  // ---- Answers and the pump

  Status apply_import_answer(changes::Scope& s, const net::HttpResult& result);
  // The after-command step: marks the import view when the refresh
  // counters or the answer of import_needs_sign_in changed since the last
  // time, or when the store's lists and tasks a finished import shows may
  // have changed.
  Status follow_import_view(changes::Scope& s);

#define BX_OWNED_Import(N) Status handle(changes::Scope& s, const cmd::N& c);
#include "command/owned.inc"

 private:
  Status apply_answer_by_kind(changes::Scope& s, const net::purpose::Import& p, const net::HttpResult& result);
  Status apply_connect_answer(changes::Scope& s, const net::purpose::Import& p, const net::HttpResult& result);
  Status apply_job_answer(changes::Scope& s, ImportRequestKind kind, const net::purpose::Import& p,
                          const net::HttpResult& result);
  Status apply_key_cancel_answer(changes::Scope& s, const net::purpose::Import& p, const net::HttpResult& result);
  void refresh_bookkeeping();
};

}  // namespace bx::import
