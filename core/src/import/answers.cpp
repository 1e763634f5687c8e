// The answers of import requests: what the stored record becomes, which
// request follows, and how far a refresh counts as answered. A job is taken
// from an answer in its kept form (store::kept_import_job), so the record
// holds only what the engine reads of it, and only while the record stays
// within its bound (store::kImportStateMaxBytes).
#include "changes/scope.h"
#include "import/checks.h"
#include "import/import_poll.h"

namespace bx::import {

namespace {

using K = ImportRequestKind;

// Outside 400 to 499, and 401, 408 and 429: the request may go again.
bool transient(uint16_t status) { return status < 400 || status > 499 || status == 401 || status == 408 || status == 429; }

// Empty when the body has no "error" string, so comparisons with a known code simply fail. The
// view points into the reply.
std::string_view body_error(const net::HttpReply& reply) {
  const json::Value* e = reply.body.find("error");
  return e && e->is_string() ? std::string_view(e->as_string()) : std::string_view{};
}

// Null when the member is missing or no string. The pointer reaches into v, so v must stay alive
// and unmoved while it is used.
const std::string* text_at(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? &m->as_string() : nullptr;
}

// Whether the record keeps what an answer brings (its job and the job's id,
// for a connect also the token and the consent page) within its bound. An
// answer it could not keep is refused as an unusable one is.
bool keeps(ImportState r, const json::Value& job, const std::string* id, const std::optional<std::string>& token = {},
           const std::optional<std::string>& url = {}) {
  // r is a copy, so this trial leaves the caller's record alone. Parts the answer lacks are
  // measured with the record's present values.
  r.job = job;
  if (id) r.job_id = *id;
  if (token) r.state = token;
  if (url) r.authorize_url = url;
  return store::import_state_fits(r);
}

// The job requests name the job by the consent token while there is one.
std::optional<std::string> job_identifier(const ImportState& r) {
  if (r.state) return r.state;
  return r.job_id;
}

}  // namespace

// Counts a refresh as answered only when the request is known and no exchange count has passed
// since it was sent. While an exchange is still out, an answer to another kind asks for a new
// refresh instead. The maximum keeps late answers from moving the count back: with 5 answered, an
// answer to 3 leaves 5.
void ImportPoll::refresh_bookkeeping() {
  if (!answering || answering->exchange_count != exchange_count) return;
  if (answering->kind != K::Exchange && import_request_out(K::Exchange))
    refresh_asked = true;
  else
    answered_seq = std::max(answered_seq, answering->refresh_seq);
}

// Moves the request from the table into answering, where refresh_bookkeeping reads it while the
// handler runs. An answer with an unknown number is still applied but counts for no refresh. The
// refresh step and the poll schedule follow only when the handler succeeds.
Status ImportPoll::apply_import_answer(changes::Scope& s, const net::HttpResult& result) {
  const auto* p = std::get_if<net::purpose::Import>(&result.purpose);
  if (!p) return Ok{};
  answering.reset();
  if (auto it = requests.find(p->number); it != requests.end()) {
    answering = it->second;
    requests.erase(it);
  }
  Status applied = apply_answer_by_kind(s, *p, result);
  // Cleared before the error check, so a failed handler leaves no stale request behind.
  answering.reset();
  BX_TRY(std::move(applied));
  BX_TRY(import_refresh_step(s));
  return schedule_import_poll(s);
}

Status ImportPoll::apply_answer_by_kind(changes::Scope& s, const net::purpose::Import& p,
                                        const net::HttpResult& result) {
  // Connect and CancelByKey answers are matched to the record by request key, the other four by
  // the job's identifier.
  switch (K(p.kind)) {
    case K::Connect: return apply_connect_answer(s, p, result);
    case K::Exchange:
    case K::Poll:
    case K::Confirm:
    case K::Cancel: return apply_job_answer(s, K(p.kind), p, result);
    case K::CancelByKey: return apply_key_cancel_answer(s, p, result);
  }
  return Ok{};
}

// Applies the answer that should bring the job and the consent page. Once the record has a job, a
// failed or unusable connect answer no longer changes it. When a cancel was requested, failures
// are not stored as errors.
Status ImportPoll::apply_connect_answer(changes::Scope& s, const net::purpose::Import& p,
                                        const net::HttpResult& result) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  // An answer to a replaced request, or to one that already ended in an error, is dropped.
  if (!*loaded || (*loaded)->request_key != p.key || (*loaded)->error) return Ok{};
  ImportState r = std::move(**loaded);

  if (result.failed()) {
    if (r.job) return Ok{};
    if (!r.cancel_requested) return apply_import_error(s, result.reauth ? "reauth_required" : "network");
    if (result.reauth) import_reauth = true;
    return Ok{};
  }
  const net::HttpReply& reply = *result.reply;
  if (reply.status == 403 && body_error(reply) == "csrf_failed" && net.mode == net::AuthMode::Cookie) {
    // A start that is still wanted stays pending across the session reload; a cancelled one does
    // not.
    start_pending = !r.cancel_requested;
    request_web_session_reload(s.outcome);
    return Ok{};
  }
  if (!net::is_success(reply.status)) {
    if (r.job) return Ok{};
    if (!r.cancel_requested)
      return apply_import_error(s, reply.status == 403 && body_error(reply) == "account_deleted" ? "account_deleted"
                                                                                                 : "unavailable");
    // With a cancel requested, a definite refusal such as 422 ends the record, while 503 or 429
    // keeps it.
    return transient(reply.status) ? Status(Ok{}) : clear_import_state(s);
  }
  // A 2xx that is not the server's object (a captive portal's page, a cut
  // body) is an unusable answer, as a server's trouble is.
  if (!net::answers_object(reply)) {
    if (r.job || r.cancel_requested) return Ok{};
    return apply_import_error(s, "unavailable");
  }

  const json::Value& body = reply.body;
  // Only a differing key refuses the body; a body without one is accepted.
  if (const std::string* key = text_at(body, "request_key"); key && *key != p.key) return Ok{};
  refresh_bookkeeping();
  std::optional<std::string> url;
  // A URL that fails the check counts as absent: it is neither stored nor opened, and no token is
  // read from it.
  if (const std::string* u = text_at(body, "authorize_url"); u && is_https_or_loopback_url(*u)) url = *u;
  std::optional<std::string> token;
  if (const std::string* t = text_at(body, "state"))
    token = *t;
  else if (url)
    token = import_query_value(url_query_pairs(*url), "state");
  const json::Value* body_job = body.find("job");
  // A usable answer brings a consent page or a job with an id.
  if (!url && !(body_job && body_job->is_object() && text_at(*body_job, "id"))) {
    if (r.job) return Ok{};
    return apply_import_error(s, "unavailable");
  }
  json::Value job;
  if (body_job && body_job->is_object()) {
    job = store::kept_import_job(*body_job);
  } else {
    job = json::Value::object();
    job.set("state", "awaiting_consent");
  }
  if (!keeps(r, job, text_at(job, "id"), token, url)) {
    if (r.job) return Ok{};
    return apply_import_error(s, "unavailable");
  }
  const int64_t rev = import_job_revision(job);
  std::optional<std::string> id;
  // Copied, because job is moved into the record further down.
  if (const std::string* i = text_at(job, "id")) id = *i;
  const bool same_job = id && r.job && r.job_id && *id == *r.job_id;
  // An answer without an id counts as another job here, so it cannot displace a busy one either.
  if (r.job && !same_job && import_busy_error(r)) return Ok{};
  if (token) r.state = token;
  // Without id and token, job_identifier would have nothing to name the job by in later requests.
  if (!id && !r.state) return apply_import_error(s, "unavailable");
  if (store::import_job_is_final(job)) {
    if (!same_job) r.job_id = id;
    return apply_import_job(s, std::move(r), job);
  }
  // The same job is replaced only by a higher revision: with 4 stored, 3 or 4 changes nothing.
  // Another job is taken whatever its revision.
  if (!(same_job && rev <= r.rev)) {
    r.rev = rev;
    r.job_id = id;
    r.job = std::move(job);
  }
  // The cancel came while the connect was out; the job is saved first, so the record already names
  // what is being cancelled.
  if (r.cancel_requested) {
    BX_TRY(save_import_state(s, r));
    return cancel_import_job(s, r);
  }
  // Tests the job now in the record, which may be newer than the answer's. The page is opened only
  // after the record is saved.
  if (import_job_is(r, "awaiting_consent") && url) {
    r.authorize_url = url;
    BX_TRY(save_import_state(s, r));
    s.outcome.effects.push_back(effect::OpenUrl{*url, p.key});
    return Ok{};
  }
  r.authorize_url.reset();
  return save_import_state(s, r);
}

// Applies an answer about a job already known. The identifier is compared as it stands now, so an
// answer sent under an earlier one is dropped, for instance by job id before a token arrived.
// Failures of exchange and confirm can become stored errors where those of poll and cancel only
// set a flag.
Status ImportPoll::apply_job_answer(changes::Scope& s, ImportRequestKind kind, const net::purpose::Import& p,
                                    const net::HttpResult& result) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded || (*loaded)->error || job_identifier(**loaded) != p.key) return Ok{};
  ImportState r = std::move(**loaded);
  const bool user_request = kind == K::Exchange || kind == K::Confirm;

  if (result.failed()) {
    if (!result.reauth) return Ok{};
    import_reauth = true;
    return user_request ? apply_import_error(s, "reauth_required") : Status(Ok{});
  }
  const net::HttpReply& reply = *result.reply;
  const uint16_t status = reply.status;
  // A 2xx that is not a job counts as no answer: the poll asks again, and
  // no refresh counts as answered by it.
  if (net::is_success(status) && !net::answers_object(reply)) return Ok{};
  if (net::is_success(status)) {
    const json::Value job = store::kept_import_job(reply.body);
    refresh_bookkeeping();
    const std::string* id = text_at(job, "id");
    // Only two known, differing ids make it another job; an answer without an id is taken as this
    // one.
    const bool other_job = id && r.job_id && *id != *r.job_id;
    if (!other_job) {
      if (!keeps(r, job, id)) return apply_import_error(s, "unavailable");
      // Comes before the revision test, so a final job ends the import even when its revision is
      // not higher.
      if (store::import_job_is_final(job)) return apply_import_job(s, std::move(r), job);
      if (const int64_t rev = import_job_revision(job); rev > r.rev) {
        r.rev = rev;
        r.job = job;
        if (id) r.job_id = *id;
        if (store::import_job_state(job) != "awaiting_consent") r.authorize_url.reset();
        BX_TRY(save_import_state(s, r));
      }
    }
    // A job still running after a cancel request is cancelled again. Answers to the cancel itself
    // are left out, or each would at once send the next.
    if (r.cancel_requested && kind != K::Cancel && import_job_running(r)) return cancel_import_job(s, r);
    return Ok{};
  }
  // Returns for every 403, so that the general 4xx rule below does not turn a csrf failure into an
  // error.
  if (status == 403) {
    if (body_error(reply) == "account_deleted") return apply_import_error(s, "account_deleted");
    if (body_error(reply) == "csrf_failed") request_web_session_reload(s.outcome);
    return Ok{};
  }
  if (status == 404) {
    // A failed exchange does not settle whether the job exists, so the job is polled before
    // anything is stored.
    if (kind == K::Exchange) return poll_import_job(s);
    return r.cancel_requested ? clear_import_state(s) : apply_import_error(s, "not_found");
  }
  if (status == 409) {
    // Makes the next poll due at once.
    poll_deadline = s.clock.now_ms;
    return Ok{};
  }
  // For poll and cancel, a lasting refusal such as 410 becomes an error; exchange and confirm
  // leave the record as it is.
  if (status >= 400 && status <= 499 && !user_request && !transient(status)) return apply_import_error(s, "unavailable");
  return Ok{};
}

// Applies the answer to a cancel sent by request key, which matters only while the record has no
// job and a cancel is requested. A job in the answer is stored or, when final, applied.
Status ImportPoll::apply_key_cancel_answer(changes::Scope& s, const net::purpose::Import& p,
                                           const net::HttpResult& result) {
  auto loaded = current_import_state(s);
  if (!loaded) return err(std::move(loaded).error());
  if (!*loaded) return Ok{};
  ImportState r = std::move(**loaded);
  if (r.request_key != p.key || r.error || r.job || !r.cancel_requested) return Ok{};

  if (result.failed()) {
    if (result.reauth) import_reauth = true;
    return Ok{};
  }
  const net::HttpReply& reply = *result.reply;
  const uint16_t status = reply.status;
  if (net::is_success(status) && !net::answers_object(reply)) return Ok{};  // as a failure
  if (status == 404) {
    // The first 404 only notes its time. Later ones clear the record once kKeyCancelGiveUpMs has
    // passed since then.
    if (key_cancel && key_cancel->request_key == p.key) {
      ++key_cancel->tries;
      if (s.clock.now_ms - key_cancel->first_404_at < kKeyCancelGiveUpMs) return Ok{};
      key_cancel.reset();
      return clear_import_state(s);
    }
    key_cancel = PendingKeyCancel{p.key, s.clock.now_ms, 1};
    return Ok{};
  }
  // Any other status ends the run of 404s, so a later one starts the wait anew. Failed requests
  // and unusable 2xx bodies return earlier and do not interrupt it.
  key_cancel.reset();
  if (net::is_success(status)) {
    const json::Value job = store::kept_import_job(reply.body);
    const std::string* id = text_at(job, "id");
    if (!id) return Ok{};
    refresh_bookkeeping();
    if (!keeps(r, job, id)) return apply_import_error(s, "unavailable");
    r.job_id = *id;
    if (store::import_job_is_final(job)) return apply_import_job(s, std::move(r), job);
    r.rev = import_job_revision(job);
    r.job = job;
    return save_import_state(s, r);
  }
  if (status == 403) {
    // The import was being cancelled anyway, so the record is cleared here instead of showing an
    // error.
    if (body_error(reply) == "account_deleted") return clear_import_state(s);
    if (body_error(reply) == "csrf_failed") request_web_session_reload(s.outcome);
    return Ok{};
  }
  // Lasting refusals such as 400 end the record; the excepted codes and everything outside 4xx
  // keep it.
  if (status >= 400 && status <= 499 && status != 401 && status != 403 && status != 408 && status != 409 &&
      status != 429)
    return clear_import_state(s);
  return Ok{};
}

}  // namespace bx::import
