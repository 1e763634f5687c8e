/*
 * Turns a command's kind into a call of its owner's handler through a table of function pointers,
 * with one instance of `route` per command type. The owner is settled at compile time, and only
 * the kind is looked up at run time.
 */
#include "engine/route.h"

#include "command/command.h"
#include "engine/dated_command.h"
#include "engine/engine.h"
#include "engine/host_events.h"

namespace bx::engine {

namespace {

using Status = Result<void, DomainError>;
using Route = Status (*)(Engine&, changes::Scope&, const Command&);

template <class V>
Status route(Engine& e, changes::Scope& s, const Command& c) {
  constexpr Owner owner = command_owner(V::kind);
  [[maybe_unused]] const V& v = c.as<V>();
  // Discarded branches are not instantiated, so V needs a handler only at its own owner.
  if constexpr (owner == Owner::Engine) return handle(e, s, v);
  else if constexpr (owner == Owner::Domain) return run_dated_command(e, s, c, v.request_id);
  else if constexpr (owner == Owner::Sync) return e.sync.handle(s, v);
  else if constexpr (owner == Owner::Account) return e.account.handle(s, v);
  else if constexpr (owner == Owner::Sharing) return e.sharing.handle(s, v);
  else if constexpr (owner == Owner::Attachments) return e.transfers.handle(s, v);
  else if constexpr (owner == Owner::Import) return e.import_poll.handle(s, v);
  else {
    static_assert(owner == Owner::Wakes, "an owner without a route");
    return e.wake.handle(s, v);
  }
}

// Indexed by CommandKind, so kinds.inc must list the commands in the enum's order.
constexpr Route kRoutes[] = {
#define X(N) &route<cmd::N>,
#include "command/kinds.inc"
#undef X
};

}  // namespace

Status route_command(Engine& e, changes::Scope& s, const Command& c) { return kRoutes[size_t(c.kind())](e, s, c); }

}  // namespace bx::engine
