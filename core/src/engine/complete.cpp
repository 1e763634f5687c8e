/*
 * One hold of the engine lock covers matching the answer, routing its results and the background
 * pump, all adding to one outcome; a routing error drops that outcome and skips the pump.
 */
#include "engine/complete.h"

#include "engine/answers.h"
#include "engine/pump.h"

namespace bx::engine {

Result<Outcome, DomainError> complete_http(Engine& engine, const std::string& id, HttpAnswer answer) {
  std::lock_guard lock(engine.mutex);
  changes::OutcomeBuilder o;
  changes::Scope s = engine.scope(o);
  net::HttpResults results = engine.net.complete(id, answer, o);
  if (auto r = apply_http_answer(engine, s, std::move(results)); !r)
    return err(drop_outcome(engine, o, std::move(r).error()));
  return pump_background(engine, std::move(o));
}

}  // namespace bx::engine
