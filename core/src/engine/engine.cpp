#include "engine/engine.h"

namespace bx::engine {

// The account flows reach the services above them through these.
Engine::Engine() {
  account.hooks.cancel_sharing_requests = [this](changes::Scope& s) { sharing.cancel_sharing_requests(s); };
  account.hooks.resume_pending_join = [this](changes::Scope& s) { return sharing.resume_pending_join(s); };
  account.hooks.rearm_import_poll = [this](changes::Scope& s) { return import_poll.rearm_import_poll(s); };
}

}  // namespace bx::engine
