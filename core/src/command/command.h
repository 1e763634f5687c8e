// Command: one change or host event sent by the JavaScript side, internally
// tagged by `type` (a snake_case name, or the variant's position). Read only:
// nothing writes a command back to JSON.
//
// The variants and their fields come from one table, commands.def, which
// generates the kind enumeration, one struct per variant (bx::cmd::AddTask
// and so on, fields in declaration order) and the reader's field tables.
// Engine code switches on kind() and takes the variant's struct:
//
//   switch (c.kind()) {
//     case CommandKind::AddTask: return add_task(c.as<cmd::AddTask>());
//     ...
//   }
//
// or visits `c.value`, a std::variant whose index is the kind.
#pragma once

#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/sharing_enums.h"
#include "command/task_patch.h"
#include "json/read.h"
#include "protocol/quick_opts.h"
#include "protocol/zone_transition.h"

namespace bx {

enum class CommandKind : uint8_t {
#define BX_UNIT(N, tag) N,
#define BX_VARIANT(N, tag) N,
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
};

inline constexpr size_t kCommandCount = 0
#define BX_UNIT(N, tag) +1
#define BX_VARIANT(N, tag) +1
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
    ;
static_assert(kCommandCount == 108);

// The snake_case tag ("add_task") and the variant name used in messages
// ("AddTask").
std::string_view command_tag(CommandKind k);
std::string_view command_name(CommandKind k);

struct Command;

namespace cmd {

// Optional fields hold none when absent (or null); the others hold a value,
// value-initialised when a defaulted field is absent.
template <class T, json::Presence P>
using FieldType = std::conditional_t<P == json::Presence::Optional ||
                                         P == json::Presence::OptionalDefaulted,
                                     std::optional<T>, T>;

// Lists carry no member initialiser: the list of commands is declared while
// Command is still incomplete.
#define BX_UNIT(N, tag)                                 \
  struct N {                                            \
    static constexpr CommandKind kind = CommandKind::N; \
    bool operator==(const N&) const = default;          \
  };
#define BX_VARIANT(N, tag)                              \
  struct N {                                            \
    static constexpr CommandKind kind = CommandKind::N; \
    bool operator==(const N&) const = default;
#define BX_FIELD(m, T, P) FieldType<T, json::Presence::P> m{};
#define BX_LIST(m, T, P) std::vector<T> m;
#define BX_SECRET(m, P) FieldType<std::string, json::Presence::P> m{};
#define BX_END \
  }            \
  ;
#include "command/commands.def"

// The struct of each kind, so that the variant's index is the kind.
template <size_t K>
struct StructOf;
#define BX_UNIT(N, tag)                        \
  template <>                                  \
  struct StructOf<size_t(CommandKind::N)> {    \
    using type = N;                            \
  };
#define BX_VARIANT(N, tag) BX_UNIT(N, tag)
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"

template <size_t... K>
auto variant_of(std::index_sequence<K...>) -> std::variant<typename StructOf<K>::type...>;

}  // namespace cmd

using CommandVariant = decltype(cmd::variant_of(std::make_index_sequence<kCommandCount>{}));

template <class V>
concept CommandStruct = requires {
  { V::kind } -> std::convertible_to<CommandKind>;
} && std::is_same_v<V, typename cmd::StructOf<size_t(V::kind)>::type>;

struct Command {
  CommandVariant value;  // default: a zero clock

  // The copying, moving and destroying of a 108-way variant is instantiated
  // once, in command_value.cpp, not in every file that passes commands along.
  Command();
  Command(const Command&);
  Command(Command&&) noexcept;
  Command& operator=(const Command&);
  Command& operator=(Command&&) noexcept;
  ~Command();
  template <CommandStruct V>
  Command(V v) : value(std::in_place_type<V>, std::move(v)) {}

  CommandKind kind() const { return CommandKind(value.index()); }
  std::string_view tag() const { return command_tag(kind()); }

  template <CommandStruct V>
  bool is() const {
    return kind() == V::kind;
  }
  // The variant's struct; the kind must match.
  template <CommandStruct V>
  const V& as() const {
    assert(is<V>());
    return *std::get_if<V>(&value);
  }
  template <CommandStruct V>
  V& as() {
    assert(is<V>());
    return *std::get_if<V>(&value);
  }
  // The variant's struct, or null for another kind.
  template <CommandStruct V>
  const V* get_if() const {
    return std::get_if<V>(&value);
  }

  bool operator==(const Command&) const;
};

// The request id of a command that carries one (a text field `request_id`).
const std::string* command_request_id(const Command& c);

const json::UnionDef& json_def(Command*);

// Reads one command, object form ({"type": tag, fields by name}) or array
// form ([tag, fields by position]); a batch reads its commands the same way.
// Checks shape and JSON kinds only. The error texts carry no position.
json::ReadResult<Command> read_command(const json::Value& v);

}  // namespace bx
