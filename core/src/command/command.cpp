/*
 * Describes commands to the JSON reader through constant tables expanded from commands.def, which
 * is included three times: for the tags and names, for the fields of each variant, and for the
 * variants themselves. The tables keep the order of commands.def, so a CommandKind's number is its
 * index in them. The union definition ties them together, and read_command reads a value by it.
 */
#include "command/command.h"

#include <array>

namespace bx {

namespace {

using json::FieldDef;
using json::Presence;
using json::Source;
using json::Status;
using json::Value;

// A credential sent as a number would otherwise be echoed in the message; the
// kind is still named, the digits are not.
template <auto M>
Status read_secret(const Value& v, void* object, Source src) {
  auto s = json::read_member<M>(v, object, src);
  // Only the message for a number is rewritten; a good string and the errors for other kinds pass
  // through as they are.
  if (s || !v.is_number()) return s;
  const char* kind = v.is_integer() ? "integer" : "floating point";
  return err(json::ReaderError{
      std::string("invalid type: ") + kind + " `<redacted>`, expected a string", std::nullopt});
}

struct Names {
  std::string_view tag;
  std::string_view name;
};

constexpr Names kNames[] = {
#define BX_UNIT(N, tag, owner, clock) {tag, #N},
#define BX_VARIANT(N, tag, owner, clock) {tag, #N},
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
};
// The tag and name lookups index by kind without a bounds check, so the table must have one row
// per kind.
static_assert(std::size(kNames) == kCommandCount);

// The field table of each variant with fields, in namespace fields_<Name>.
#define BX_UNIT(N, tag, owner, clock)
#define BX_VARIANT(N, tag, owner, clock) \
  namespace fields_##N {         \
  using S = cmd::N;              \
  constexpr FieldDef kCommandFields[] = {
#define BX_FIELD(m, T, P) json::field<&S::m>(#m, Presence::P),
#define BX_LIST(m, T, P) json::field<&S::m>(#m, Presence::P),
#define BX_SECRET(m, P) FieldDef{#m, Presence::P, &read_secret<&S::m>},
#define BX_END \
  }            \
  ;            \
  }
#include "command/commands.def"

// Takes and returns void pointers so that one function type fits all variants; the address
// returned is that of the new, value-initialised struct, not of the Command around it.
template <CommandKind K>
void* emplace(void* out) {
  return &static_cast<Command*>(out)->template emplace<typename cmd::StructOf<size_t(K)>::type>();
}

constexpr json::VariantDef kCommandVariants[] = {
#define BX_UNIT(N, tag, owner, clock) {tag, {}, &emplace<CommandKind::N>},
#define BX_VARIANT(N, tag, owner, clock) \
  {tag, {"struct variant Command::" #N, fields_##N::kCommandFields}, &emplace<CommandKind::N>},
#define BX_FIELD(m, T, P)
#define BX_LIST(m, T, P)
#define BX_SECRET(m, P)
#define BX_END
#include "command/commands.def"
};
static_assert(std::size(kCommandVariants) == kCommandCount);

constexpr json::UnionDef kCommandUnion{"type", "internally tagged enum Command", kCommandVariants};

}  // namespace

std::string_view command_tag(CommandKind k) { return kNames[size_t(k)].tag; }
std::string_view command_name(CommandKind k) { return kNames[size_t(k)].name; }

const json::UnionDef& json_def(Command*) { return kCommandUnion; }

json::ReadResult<Command> read_command(const json::Value& v) { return json::read_as<Command>(v); }

}  // namespace bx
