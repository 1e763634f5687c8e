// Command: one change or host event sent by the JavaScript side, internally
// tagged by `type` (a snake_case name, or the variant's position). Read only:
// nothing writes a command back to JSON.
//
// The variants and their fields come from one table, commands.def, which
// generates the kinds and their routes (command/kind.h), one struct per
// variant (bx::cmd::AddTask and so on, fields in declaration order) and the
// reader's field tables. The route tables of the engine and the domain take
// a command to its owner's handler for the variant's struct:
//
//   Status handle(DomainCtx& ctx, const cmd::AddTask& c, DomainOutcome& outcome);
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
#include <algorithm>
#include <new>
#include <vector>

#include "command/kind.h"
#include "command/task_patch.h"
#include "protocol/sharing/sharing_enums.h"
#include "json/read.h"
#include "protocol/request/quick_opts.h"
#include "protocol/request/zone_transition.h"

namespace bx {

namespace cmd {

// Optional fields hold none when absent (or null); the others hold a value,
// value-initialised when a defaulted field is absent.
template <class T, json::Presence P>
using FieldType = std::conditional_t<P == json::Presence::Optional ||
                                         P == json::Presence::OptionalDefaulted,
                                     std::optional<T>, T>;

// Lists carry no member initialiser: the list of commands is declared while
// Command is still incomplete.
#define BX_UNIT(N, tag, owner, clock)                   \
  struct N {                                            \
    static constexpr CommandKind kind = CommandKind::N; \
    bool operator==(const N&) const = default;          \
  };
#define BX_VARIANT(N, tag, owner, clock)                \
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

// The struct of each kind.
template <size_t K>
struct StructOf;
#define BX_UNIT(N, tag, owner, clock)          \
  template <>                                  \
  struct StructOf<size_t(CommandKind::N)> {    \
    using type = N;                            \
  };
#define BX_VARIANT(N, tag, owner, clock) BX_UNIT(N, tag, owner, clock)
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"

}  // namespace cmd

template <class V>
concept CommandStruct = requires {
  { V::kind } -> std::convertible_to<CommandKind>;
} && std::is_same_v<V, typename cmd::StructOf<size_t(V::kind)>::type>;

namespace cmd {

// Room for the largest variant struct.
inline constexpr size_t kMaxSize = std::max({size_t(1)
#define X(N) , sizeof(N)
#include "command/kinds.inc"
#undef X
});
inline constexpr size_t kMaxAlign = std::max({alignof(std::max_align_t)
#define X(N) , alignof(N)
#include "command/kinds.inc"
#undef X
});

}  // namespace cmd

// One command: its kind and the struct of that kind. A tagged union kept by
// hand: a 108-way std::variant made every file that copies or destroys a
// command slow to compile, while these switches live in command_value.cpp.
class Command {
 public:
  Command();  // a zero clock
  template <CommandStruct V>
  Command(V v) : kind_(V::kind) {
    new (storage_) V(std::move(v));
  }
  Command(const Command& o);
  Command(Command&& o) noexcept;
  Command& operator=(const Command& o);
  Command& operator=(Command&& o) noexcept;
  ~Command();

  CommandKind kind() const { return kind_; }
  std::string_view tag() const { return command_tag(kind()); }

  template <CommandStruct V>
  bool is() const {
    return kind() == V::kind;
  }
  // The variant's struct; the kind must match.
  template <CommandStruct V>
  const V& as() const {
    assert(is<V>());
    return *std::launder(reinterpret_cast<const V*>(storage_));
  }
  template <CommandStruct V>
  V& as() {
    assert(is<V>());
    return *std::launder(reinterpret_cast<V*>(storage_));
  }
  // The variant's struct, or null for another kind.
  template <CommandStruct V>
  const V* get_if() const {
    return is<V>() ? &as<V>() : nullptr;
  }
  // Makes the command a value-initialised V.
  template <CommandStruct V>
  V& emplace() {
    destroy();
    V* v = new (storage_) V();
    kind_ = V::kind;
    return *v;
  }

  bool operator==(const Command&) const;

 private:
  void destroy() noexcept;
  void copy_from(const Command& o);
  void move_from(Command&& o) noexcept;

  CommandKind kind_;
  alignas(cmd::kMaxAlign) unsigned char storage_[cmd::kMaxSize];
};

// The request id of a command that carries one (a text field `request_id`).
const std::string* command_request_id(const Command& c);

const json::UnionDef& json_def(Command*);

// Reads one command, object form ({"type": tag, fields by name}) or array
// form ([tag, fields by position]); a batch reads its commands the same way.
// Checks shape and JSON kinds only. The error texts carry no position.
json::ReadResult<Command> read_command(const json::Value& v);

}  // namespace bx
