// DomainError: the one failure type of every engine request, whichever area
// refuses it. The engine turns it into the reply's error object with
// domain_error_code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bx {

struct DomainError {
  enum class Kind : uint8_t {
    Store,
    NotFound,
    Invalid,
    AttachmentTooLarge,
    AttachmentUnavailable,
    UndoExpired,
    ViewerReadOnly,
    OwnerRequired,
    Changed,
  };
  Kind kind = Kind::Store;
  std::string text;  // the whole message of Store, NotFound, Invalid and Changed

  static DomainError store(std::string t) { return {Kind::Store, std::move(t)}; }
  static DomainError not_found(std::string t) { return {Kind::NotFound, std::move(t)}; }
  static DomainError invalid(std::string t) { return {Kind::Invalid, std::move(t)}; }
  static DomainError changed(std::string t) { return {Kind::Changed, std::move(t)}; }
  static DomainError of(Kind k) { return {k, {}}; }
  bool operator==(const DomainError&) const = default;
};

// The fixed sentence of a variant that carries no text.
std::string_view domain_error_message(DomainError::Kind kind);

// The variant's name as failures print it ("Store", "UndoExpired"), and
// whether the variant carries a text of its own.
std::string_view domain_error_name(DomainError::Kind kind);
bool domain_error_carries_text(DomainError::Kind kind);

// What the JavaScript side receives: the code as `kind`, the text as `message`.
struct ErrorPair {
  std::string kind;
  std::string message;
  bool operator==(const ErrorPair&) const = default;
};
ErrorPair domain_error_code(DomainError e);

}  // namespace bx
