// Matching an answer to the request it answers.
#include <algorithm>

#include "net/queue.h"

namespace bx::net {

HttpResults Queue::complete(const std::string& id, const HttpAnswer& answer, changes::OutcomeBuilder& o) {
  std::optional<HttpReply> reply = decode_http_answer(answer);
  if (refresh && refresh->id == id) return finish_refresh(reply, o);

  auto it = std::find_if(in_flight.begin(), in_flight.end(), [&](const InFlightRequest& r) { return r.id == id; });
  if (it == in_flight.end()) return {};  // cancelled, answered before, or from before a restart
  ParkedRequest entry = std::move(it->entry);
  in_flight.erase(it);

  HttpResults results;
  if (!reply) {
    results.push_back(failed_result(std::move(entry.purpose), false));
  } else if (reply->status != 401 || !entry.request.needs_auth) {
    results.push_back({std::move(entry.purpose), std::move(reply), false});
  } else if (!entry.retried && entry.session_generation == session_generation) {
    entry.retried = true;
    if (entry.token_generation == token_generation || refresh) {
      parked.push_back(std::move(entry));
      results = ensure_token_refresh(o);
    } else if (auto failed = attach_auth(std::move(entry), o)) {
      results.push_back(std::move(*failed));  // newer tokens exist: sent again with them at once
    }
  } else {
    results.push_back(failed_result(std::move(entry.purpose), true));
  }
  return results;
}

}  // namespace bx::net
