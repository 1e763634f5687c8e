// CommandKind and the route of each kind: who runs it and whether it moves
// the clock, both from the command table (commands.def). Light on purpose:
// code that only names a kind, its route or a command struct by reference
// includes this, not command.h with every struct and the JSON reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bx {

enum class CommandKind : uint8_t {
#define BX_UNIT(N, tag, owner, clock) N,
#define BX_VARIANT(N, tag, owner, clock) N,
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
};

// Pinned, with each command's position (its numeric tag on the wire), by
// core/tests/golden/commands.txt.
inline constexpr size_t kCommandCount = 0
#define BX_UNIT(N, tag, owner, clock) +1
#define BX_VARIANT(N, tag, owner, clock) +1
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
    ;

// The snake_case tag ("add_task") and the variant name used in messages
// ("AddTask").
std::string_view command_tag(CommandKind k);
std::string_view command_name(CommandKind k);

// Who runs a command: the engine itself, the domain, or a service.
enum class Owner : uint8_t { Engine, Domain, Sync, Account, Sharing, Attachments, Import, Wakes };
// Whether the request's `now` becomes the engine clock before the command runs.
enum class ClockRule : uint8_t { KeepsClock, MovesClock };

struct Route {
  Owner owner;
  ClockRule clock;
};

inline constexpr Route kRoutes[] = {
#define BX_UNIT(N, tag, owner, clock) {Owner::owner, ClockRule::clock},
#define BX_VARIANT(N, tag, owner, clock) {Owner::owner, ClockRule::clock},
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
};
static_assert(sizeof(kRoutes) / sizeof(kRoutes[0]) == kCommandCount);

constexpr Owner command_owner(CommandKind k) { return kRoutes[size_t(k)].owner; }
constexpr bool moves_clock(CommandKind k) { return kRoutes[size_t(k)].clock == ClockRule::MovesClock; }

class Command;

// One struct per kind, defined in command.h.
namespace cmd {
#define BX_UNIT(N, tag, owner, clock) struct N;
#define BX_VARIANT(N, tag, owner, clock) struct N;
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
}  // namespace cmd

}  // namespace bx
