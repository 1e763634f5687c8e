// The engine thread's handler of `open`: prepares the database folder, opens
// the engine (which reads the older data files when it finds no store) and
// writes the open reply.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "engine/engine.h"
#include "engine/open.h"
#include "host/open_cfg.h"

namespace bx::napi {

struct OpenCoreResult {
  std::unique_ptr<engine::Engine> engine;
  std::string reply;  // {"sqlite_version":...,"outcome":...}
};

// The error is "create {folder}: {system text} (os error {n})" or the
// engine's failure in its structural form.
Result<OpenCoreResult, std::string> open_core(OpenCfg cfg);

// The engine options of a configuration; with a folder for the older data
// files, a reader of them that the engine asks only when it finds no store.
engine::EngineOptions engine_options(const OpenCfg& cfg);

}  // namespace bx::napi
