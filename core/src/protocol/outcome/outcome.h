// Outcome: what a request that can change data did: the views it changed,
// the effects the JavaScript side must perform, and the id it created.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/fwd.h"
#include "protocol/outcome/effect.h"
#include "protocol/request/view_key.h"

namespace bx {

struct Outcome {
  std::vector<ViewKey> changed;  // in collection order, each view once
  std::vector<Effect> effects;   // in the order the request queued them
  std::optional<std::string> created;
};

// {"changed":[...],"effects":[...],"created":...}, "created" null when none.
const json::StructDef& json_def(Outcome*);
void write_outcome(json::Writer& w, const Outcome& o);
// The same object as a dynamic value (for the reply of open), read back from
// the text writer's output so the two can never differ.
json::Value outcome_to_value(const Outcome& o);

}  // namespace bx
