// ExchangeSlot: where a sync session and the engine meet. A session never
// performs a request: it leaves it in the slot and reports that it waits;
// the scheduler sends it through the host queue, and when the answer comes
// back it is put into the slot and the session is polled again. The flows
// also post the list changes their store steps produced, for the engine to
// reload. One mutex guards the three fields; both sides hold the slot
// through a shared handle.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"
#include "net/http_request.h"
#include "net/http_result.h"

namespace bx::sync {

using TextLists = std::pair<std::vector<std::string>, std::vector<std::string>>;

struct ExchangeSlot {
  std::mutex mutex;
  std::optional<net::HttpRequest> request;  // what the waiting flow wants sent
  std::optional<net::HttpResult> answer;    // delivered for it
  std::vector<TextLists> posted;
};

using SlotHandle = std::shared_ptr<ExchangeSlot>;

// Flow side: the answer when one was delivered; otherwise the pending
// request (when not moved yet) goes into the slot and the flow waits.
std::optional<net::HttpResult> take_flow_answer(ExchangeSlot& slot, std::optional<net::HttpRequest>& pending);

// Posts copies of the two lists unless both are empty.
void post_flow_lists(ExchangeSlot& slot, const std::vector<std::string>& first,
                     const std::vector<std::string>& second);

// Engine side.
std::optional<net::HttpRequest> take_slot_request(ExchangeSlot& slot);
// Replaces an answer the flow has not read yet.
void put_slot_answer(ExchangeSlot& slot, net::HttpResult answer);
std::vector<TextLists> take_posted_lists(ExchangeSlot& slot);

// One awaited request of a flow: an authorised request with the method,
// path and body, no time-out, wait or extra headers. The first poll offers
// it; a later poll completes with the answer once the engine delivered it.
class AwaitHttpReply {
 public:
  AwaitHttpReply(std::string method, std::string path, std::optional<json::Value> body);
  // None while waiting.
  std::optional<net::HttpResult> poll(ExchangeSlot& slot);

 private:
  std::optional<net::HttpRequest> pending_;
};

}  // namespace bx::sync
