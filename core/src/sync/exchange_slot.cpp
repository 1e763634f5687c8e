/*
 * Hands values across the slot by moving them out under the lock and clearing the source, so one
 * delivery is collected once. A poll that finds no answer leaves its request for
 * take_slot_request; put_slot_answer brings the result, and the next poll returns it.
 */
#include "sync/exchange_slot.h"

namespace bx::sync {

std::optional<net::HttpResult> take_flow_answer(ExchangeSlot& slot, std::optional<net::HttpRequest>& pending) {
  std::lock_guard lock(slot.mutex);
  if (slot.answer) {
    std::optional<net::HttpResult> answer = std::move(slot.answer);
    // A moved-from optional still counts as filled; without the reset the next poll would return a
    // spent answer.
    slot.answer.reset();
    return answer;
  }
  if (pending) {
    slot.request = std::move(pending);
    pending.reset();
  }
  return std::nullopt;
}

void post_flow_lists(ExchangeSlot& slot, const std::vector<std::string>& first,
                     const std::vector<std::string>& second) {
  // With just one list empty the pair is still posted, so either half may be empty.
  if (first.empty() && second.empty()) return;
  std::lock_guard lock(slot.mutex);
  slot.posted.emplace_back(first, second);
}

std::optional<net::HttpRequest> take_slot_request(ExchangeSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::optional<net::HttpRequest> r = std::move(slot.request);
  slot.request.reset();
  return r;
}

void put_slot_answer(ExchangeSlot& slot, net::HttpResult answer) {
  std::lock_guard lock(slot.mutex);
  slot.answer = std::move(answer);
}

std::vector<TextLists> take_posted_lists(ExchangeSlot& slot) {
  std::lock_guard lock(slot.mutex);
  std::vector<TextLists> posted = std::move(slot.posted);
  slot.posted.clear();
  return posted;
}

AwaitHttpReply::AwaitHttpReply(std::string method, std::string path, std::optional<json::Value> body)
    : pending_(net::new_http_request(std::move(method), std::move(path), std::move(body), true)) {}

std::optional<net::HttpResult> AwaitHttpReply::poll(ExchangeSlot& slot) { return take_flow_answer(slot, pending_); }

}  // namespace bx::sync
