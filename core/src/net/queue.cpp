/*
 * Decides whether a request goes out now, waits in `parked` or fails at once, and keeps
 * `in_flight` in step with the `http` effects it appends. Cancelling edits both lists. After a
 * dropped outcome, keep_undelivered stores what the host missed and reissue_undelivered later
 * sends it under the same ids, so answers still match.
 */
#include "net/queue.h"

#include <algorithm>

#include "base/checked.h"
#include "json/writer.h"

namespace bx::net {

namespace {

std::optional<std::string> body_text(const std::optional<json::Value>& body) {
  if (!body) return std::nullopt;
  json::Writer w;
  w.value(*body);
  return w.take();
}

}  // namespace

bool Queue::has_credentials() const {
  return mode == AuthMode::Bearer ? tokens.has_value() : web_session_ready;
}

HttpResults Queue::send_request(HttpRequest request, RequestPurpose purpose, int64_t now,
                                changes::OutcomeBuilder& o) {
  ParkedRequest entry{std::move(request), std::move(purpose), token_generation, session_generation, false};
  if (!entry.request.needs_auth) {
    issue_request(std::move(entry), Auth::none(), o);
    return {};
  }
  if (!usable()) return {failed_result(std::move(entry.purpose), true)};
  bool attach_now = !refresh;
  // With an expiry of 10000000 the token is attached up to now = 9939999 and refreshed from
  // 9940000. sat_sub keeps a very low expiry from wrapping round to a far future one.
  if (attach_now && mode == AuthMode::Bearer && tokens && tokens->access_expires_at)
    attach_now = now < sat_sub(*tokens->access_expires_at, 60000);
  if (attach_now) {
    HttpResults results;
    if (auto failed = attach_auth(std::move(entry), o)) results.push_back(std::move(*failed));
    return results;
  }
  // Parked before the refresh starts, so this request is already among those its end releases.
  parked.push_back(std::move(entry));
  if (refresh) return {};
  return ensure_token_refresh(o);
}

void Queue::issue_request(ParkedRequest entry, Auth auth, changes::OutcomeBuilder& o) {
  ++request_counter;
  std::string id = "net-" + std::to_string(request_counter);
  const HttpRequest& r = entry.request;
  o.effects.push_back(effect::Http{id, r.method, r.path, body_text(r.body), std::move(auth), r.timeout_ms,
                                   r.wait_ms, r.headers});
  // `r` refers into `entry`, so the entry moves only after the effect is built. It keeps the whole
  // request for a second sending after a 401.
  in_flight.push_back({std::move(id), std::move(entry)});
}

void Queue::cancel_requests(PurposeKinds kinds, changes::OutcomeBuilder& o) {
  cancel_requests_where([&](const RequestPurpose& p) { return kinds.has(purpose_kind(p)); }, o);
}

void Queue::cancel_requests_where(const std::function<bool(const RequestPurpose&)>& match,
                                  changes::OutcomeBuilder& o) {
  std::vector<InFlightRequest> kept;
  kept.reserve(in_flight.size());
  for (InFlightRequest& r : in_flight) {
    if (!match(r.entry.purpose)) {
      kept.push_back(std::move(r));
      continue;
    }
    // A request the host never received needs no cancel; it is not sent again.
    auto unsent = std::find_if(undelivered.begin(), undelivered.end(),
                               [&](const effect::Http& h) { return h.id == r.id; });
    if (unsent != undelivered.end()) undelivered.erase(unsent);
    else o.effects.push_back(effect::CancelHttp{r.id});
  }
  in_flight = std::move(kept);
  std::erase_if(parked, [&](const ParkedRequest& p) { return match(p.purpose); });
}

// The refresh is not in `in_flight`. Without its own check a dropped refresh would not be sent
// again, and the parked requests would go on waiting.
bool Queue::waits_for(const std::string& id) const {
  if (refresh && refresh->id == id) return true;
  return std::any_of(in_flight.begin(), in_flight.end(), [&](const InFlightRequest& r) { return r.id == id; });
}

void Queue::keep_undelivered(std::vector<Effect>& dropped) {
  for (Effect& e : dropped) {
    if (auto* h = std::get_if<effect::Http>(&e)) {
      if (waits_for(h->id)) undelivered.push_back(std::move(*h));
    } else if (std::holds_alternative<effect::SaveSecrets>(e) || std::holds_alternative<effect::ClearSecrets>(e)) {
      // Only a flag is kept, not the texts: the tokens current at the next pump are handed over,
      // so an old pair cannot replace a newer one.
      secrets_unsaved = true;
    }
  }
}

void Queue::reissue_undelivered(changes::OutcomeBuilder& o) {
  for (effect::Http& h : undelivered)
    if (waits_for(h.id)) o.effects.push_back(std::move(h));
  undelivered.clear();
  if (!secrets_unsaved) return;
  // Cleared even when the outcome already hands secrets over; if that outcome is dropped too,
  // keep_undelivered sets it again.
  secrets_unsaved = false;
  const bool handed = std::any_of(o.effects.begin(), o.effects.end(), [](const Effect& e) {
    return std::holds_alternative<effect::SaveSecrets>(e) || std::holds_alternative<effect::ClearSecrets>(e);
  });
  if (handed) return;
  if (tokens) o.effects.push_back(effect::SaveSecrets{tokens->refresh, tokens->access});
  else o.effects.push_back(effect::ClearSecrets{});
}

}  // namespace bx::net
