// StoreError: the failure of every store operation, a value with its
// display text ("sqlite: {}", "bad format: {}", "position: {}", "storage not
// ready").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace bx::store {

class StoreError {
 public:
  enum class Kind : uint8_t { Sqlite, BadFormat, Position, NotReady };

  StoreError() = default;  // Sqlite with no text; only for Result's storage
  static StoreError sqlite(std::string text) { return {Kind::Sqlite, std::move(text)}; }
  static StoreError bad_format(std::string text) { return {Kind::BadFormat, std::move(text)}; }
  static StoreError position(std::string text) { return {Kind::Position, std::move(text)}; }
  static StoreError not_ready() { return {Kind::NotReady, {}}; }

  Kind kind() const { return kind_; }
  // What the variant carries: SQLite's or the wrapper's text, the format
  // fault, the ordering-key message; empty for NotReady.
  const std::string& detail() const { return detail_; }

  bool operator==(const StoreError&) const = default;

 private:
  StoreError(Kind k, std::string d) : kind_(k), detail_(std::move(d)) {}
  Kind kind_ = Kind::Sqlite;
  std::string detail_;
};

// The display text.
std::string fmt_store_error(const StoreError& e);

// A store failure as a request reports it: Store with the display text.
DomainError store_error_to_domain(const StoreError& e);

template <class T>
using StoreResult = Result<T, StoreError>;
using StoreStatus = Result<void, StoreError>;

}  // namespace bx::store
