// Early returns for the domain's Result chains.
#pragma once

#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "store/error.h"

namespace bx::domain {

using Status = Result<void, DomainError>;
template <class T>
using DomainResult = Result<T, DomainError>;

// A store result with its failure as DomainError Store.
template <class T>
DomainResult<T> from_store(store::StoreResult<T> r) {
  if (!r) return err(store::store_error_to_domain(r.error()));
  return std::move(*r);
}
inline Status from_store(store::StoreStatus r) {
  if (!r) return err(store::store_error_to_domain(r.error()));
  return Ok{};
}

}  // namespace bx::domain

#define BX_DOMAIN_CAT2_(a, b) a##b
#define BX_DOMAIN_CAT_(a, b) BX_DOMAIN_CAT2_(a, b)
// Declares `decl` from the value of a Result, or returns its error.
#define BX_LET(decl, expr)                                                         \
  auto BX_DOMAIN_CAT_(bx_let_, __LINE__) = (expr);                                  \
  if (!BX_DOMAIN_CAT_(bx_let_, __LINE__).ok())                                      \
    return ::bx::err(std::move(BX_DOMAIN_CAT_(bx_let_, __LINE__)).error());         \
  decl = std::move(*BX_DOMAIN_CAT_(bx_let_, __LINE__))
