// Opening an engine for a benchmark: a store at `db_path` (in memory when
// empty), in Paris at summer time when asked; a failure ends the benchmark.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/open.h"

namespace bx::bench {

inline std::unique_ptr<engine::Engine> open_engine_at(std::optional<std::string> db_path, int64_t now_ms, bool in_paris = false) {
  engine::EngineOptions o;
  o.db_path = std::move(db_path);
  o.now_ms = now_ms;
  if (in_paris) {
    o.tz = "Europe/Paris";
    o.utc_offset_min = 120;
  }
  auto opened = engine::open_engine(std::move(o));
  if (!opened) std::abort();
  return std::move(opened->engine);
}

}  // namespace bx::bench
