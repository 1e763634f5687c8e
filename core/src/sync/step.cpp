#include "sync/step.h"

namespace bx::sync {

StepRunner::StepRunner(ExchangeSlot& slot, Step<StepStatus> root) : slot_(slot), root_(std::move(root)) {
  root_.h_.promise().runner = this;
  resume_at_ = root_.h_;
}

FlowPoll StepRunner::poll() {
  if (root_.h_.done()) return std::move(*root_.h_.promise().value);
  if (answer_into_) {
    std::optional<net::HttpRequest> nothing_to_offer;
    std::optional<net::HttpResult> answer = take_flow_answer(slot_, nothing_to_offer);
    if (!answer) return std::nullopt;
    *std::exchange(answer_into_, nullptr) = std::move(answer);
  }
  std::exchange(resume_at_, {}).resume();
  if (root_.h_.done()) return std::move(*root_.h_.promise().value);
  return std::nullopt;
}

void StepRunner::wait_for_answer(std::coroutine_handle<> at, std::optional<net::HttpResult>* into) {
  resume_at_ = at;
  answer_into_ = into;
}

}  // namespace bx::sync
