// Copying, moving, destroying and comparing commands: one switch over the
// kinds each, generated from the command table.
#include "command/command.h"

namespace bx {

namespace {

// Tests for the member at compile time, so a struct without a usable request_id still compiles and
// gives null. The pointer aims into v, so it goes stale once the command is destroyed or assigned.
template <class V>
const std::string* request_id_of(const V& v) {
  if constexpr (requires { { v.request_id } -> std::convertible_to<const std::string&>; })
    return &v.request_id;
  return nullptr;
}

}  // namespace

Command::Command() : kind_(CommandKind::Clock) { new (storage_) cmd::Clock(); }

// Ends the struct's lifetime but leaves kind_ as it was, so storage_ must be refilled or abandoned
// right after.
void Command::destroy() noexcept {
  switch (kind_) {
#define X(N)            \
  case CommandKind::N:  \
    as<cmd::N>().~N();  \
    return;
#include "command/kinds.inc"
#undef X
  }
}

// Builds in storage_ without ending what was there, so no live struct may be in it.
void Command::copy_from(const Command& o) {
  switch (o.kind_) {
#define X(N)                                     \
  case CommandKind::N:                           \
    new (storage_) cmd::N(o.as<cmd::N>());       \
    break;
#include "command/kinds.inc"
#undef X
  }
  kind_ = o.kind_;
}

// o keeps its kind and a moved-from struct, which o's own destructor still ends.
void Command::move_from(Command&& o) noexcept {
  switch (o.kind_) {
#define X(N)                                          \
  case CommandKind::N:                                \
    new (storage_) cmd::N(std::move(o.as<cmd::N>())); \
    break;
#include "command/kinds.inc"
#undef X
  }
  kind_ = o.kind_;
}

Command::Command(const Command& o) : kind_(o.kind_) { copy_from(o); }
Command::Command(Command&& o) noexcept : kind_(o.kind_) { move_from(std::move(o)); }

Command& Command::operator=(const Command& o) {
  if (this == &o) return *this;
  // Copying first means a copy that throws leaves *this unchanged.
  Command copy(o);
  return *this = std::move(copy);
}

Command& Command::operator=(Command&& o) noexcept {
  // Without this check, destroy() would end the struct that move_from is about to read.
  if (this == &o) return *this;
  destroy();
  move_from(std::move(o));
  return *this;
}

Command::~Command() { destroy(); }

bool Command::operator==(const Command& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
#define X(N)           \
  case CommandKind::N: \
    return as<cmd::N>() == o.as<cmd::N>();
#include "command/kinds.inc"
#undef X
  }
  return false;
}

const std::string* command_request_id(const Command& c) {
  switch (c.kind()) {
#define X(N)           \
  case CommandKind::N: \
    return request_id_of(c.as<cmd::N>());
#include "command/kinds.inc"
#undef X
  }
  return nullptr;
}

}  // namespace bx
