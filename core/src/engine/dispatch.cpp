#include "engine/dispatch.h"

#include "engine/meta_watch.h"
#include "engine/pump.h"
#include "engine/route.h"

namespace bx::engine {

namespace {

// The request's time becomes the engine clock and the store's time stamp.
void move_clock(Engine& e, int64_t now, changes::OutcomeBuilder& o) {
  const std::string before = changes::local_today(e.clock);
  e.clock.now_ms = now;
  {
    auto guard = e.store->lock();
    guard.ids().now_ms = now;
  }
  changes::mark_day_change(before, e.clock, o);
}

}  // namespace

Result<Outcome, DomainError> dispatch_command(Engine& e, Command command, std::optional<int64_t> now) {
  std::lock_guard lock(e.mutex);
  changes::OutcomeBuilder o;
  if (now && moves_clock(command.kind())) move_clock(e, *now, o);
  changes::Scope s = e.scope(o);
  // A data command writes rows and the operation log alone.
  std::optional<MetaWatch> watch;
  if (command_owner(command.kind()) != Owner::Domain) {
    auto started = MetaWatch::start(s, e.seen_meta);
    if (!started) return err(drop_outcome(e, o, std::move(started).error()));
    watch = std::move(*started);
  }
  if (auto r = route_command(e, s, command); !r) return err(drop_outcome(e, o, std::move(r).error()));
  if (watch)
    if (auto r = watch->finish(s); !r) return err(drop_outcome(e, o, std::move(r).error()));
  return pump_background(e, std::move(o));
}

}  // namespace bx::engine
