// Opening: a database path and the host's clock become a ready Engine and
// the first Outcome.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/error.h"
#include "engine/engine.h"
#include "open/open_store.h"
#include "protocol/outcome/outcome.h"

namespace bx::engine {

using open::LegacyReader;
using open::LegacyTexts;

struct EngineOptions {
  std::optional<std::string> db_path;   // absent: a private in-memory database
  std::optional<std::string> blob_dir;  // the attachments folder beside the database
  std::string tz = "UTC";
  int64_t now_ms = 0;
  int32_t utc_offset_min = 0;
  // Reads the older data files when no store exists yet (asked at most once).
  LegacyReader legacy;
};

struct Opened {
  std::unique_ptr<Engine> engine;
  Outcome outcome;
};

Result<Opened, DomainError> open_engine(EngineOptions options);

}  // namespace bx::engine
