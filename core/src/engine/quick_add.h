// The quick-add request: parses a text against the engine clock; stores
// nothing and changes no engine state.
#pragma once

#include <string>

#include "base/result.h"
#include "base/error.h"
#include "engine/engine.h"
#include "protocol/quick/quick_parse.h"
#include "protocol/request/quick_opts.h"

namespace bx::engine {

// Holds the engine lock only while it reads the clock and builds the zone
// table; parses without it.
Result<QuickParse, DomainError> run_quick_add(Engine& engine, const std::string& text,
                                                      const QuickOpts& opts);

}  // namespace bx::engine
