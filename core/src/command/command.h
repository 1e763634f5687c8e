// Command: one change or host event sent by the JavaScript side, internally
// tagged by `type`.
#pragma once

#include <cstdint>

#include "json/read.h"

namespace bx {

struct Command {
  uint16_t variant = 0;  // index in declared order
};

const json::UnionDef& json_def(Command*);
json::ReadResult<Command> read_command(const json::Value& v);

}  // namespace bx
