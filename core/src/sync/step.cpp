/*
 * Drives a chain of steps one poll at a time: each poll resumes it where wait_for_answer left it,
 * once the slot has the answer, and returns the root's value at its end.
 */
#include "sync/step.h"

namespace bx::sync {

StepRunner::StepRunner(ExchangeSlot& slot, Step<StepStatus> root) : slot_(slot), root_(std::move(root)) {
  // No step awaits the root, so it gets its runner here.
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
  // Cleared before resuming, because the chain may set it again through wait_for_answer while it
  // runs.
  std::exchange(resume_at_, {}).resume();
  if (root_.h_.done()) return std::move(*root_.h_.promise().value);
  return std::nullopt;
}

namespace {

class StepFlow final : public Flow {
 public:
  StepFlow(ExchangeSlot& slot, Step<StepStatus> root) : runner_(slot, std::move(root)) {}
  FlowPoll poll() override { return runner_.poll(); }

 private:
  StepRunner runner_;
};

}  // namespace

std::unique_ptr<Flow> step_flow(ExchangeSlot& slot, Step<StepStatus> root) {
  return std::make_unique<StepFlow>(slot, std::move(root));
}

void StepRunner::wait_for_answer(std::coroutine_handle<> at, std::optional<net::HttpResult>* into) {
  resume_at_ = at;
  answer_into_ = into;
}

}  // namespace bx::sync
