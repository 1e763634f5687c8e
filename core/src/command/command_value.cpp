// Copying, moving, destroying and comparing commands: the 108-way variant's
// tables, instantiated here once.
#include "command/command.h"

namespace bx {

Command::Command() = default;
Command::Command(const Command&) = default;
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(const Command&) = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;
bool Command::operator==(const Command& o) const { return value == o.value; }

const std::string* command_request_id(const Command& c) {
  return std::visit(
      [](const auto& v) -> const std::string* {
        if constexpr (requires { { v.request_id } -> std::convertible_to<const std::string&>; })
          return &v.request_id;
        return nullptr;
      },
      c.value);
}

}  // namespace bx
