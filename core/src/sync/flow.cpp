#include "sync/flow.h"

namespace bx::sync {

namespace {

class SyncFlow final : public Flow {
 public:
  explicit SyncFlow(FlowContext cx) : cx_(cx) {}

  FlowPoll poll() override {
    if (!cx_.inputs.may_authorise) return err(sync_error("reauth", 0));
    return sync_round();
  }

 private:
  // The exchange with the server comes here.
  FlowPoll sync_round() { return Ok{}; }

  FlowContext cx_;
};

}  // namespace

std::unique_ptr<Flow> sync_flow(FlowContext cx) { return std::make_unique<SyncFlow>(cx); }

}  // namespace bx::sync
