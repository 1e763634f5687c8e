// Result<T, E>: a value or an error, the engine's way of reporting failure.
// Exceptions never cross the engine thread or the Node-API boundary, so every
// fallible call returns one of these.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace bx {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;

template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, Result>,
                             int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { assert(!ok()); return std::get<1>(v_); }
  const E& error() const& { assert(!ok()); return std::get<1>(v_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Ok {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using error_type = E;
  Result() = default;
  Result(Ok) {}
  template <class F>
  Result(Err<F> e) : e_(std::move(e.error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  E& error() & { assert(failed_); return e_; }
  const E& error() const& { assert(failed_); return e_; }
  E&& error() && { assert(failed_); return std::move(e_); }

 private:
  E e_{};
  bool failed_ = false;
};

}  // namespace bx

// Propagates the error of a Result-returning expression; yields nothing.
#define BX_TRY(expr)                               \
  do {                                             \
    auto&& bx_try_r_ = (expr);                     \
    if (!bx_try_r_.ok())                           \
      return ::bx::err(std::move(bx_try_r_).error()); \
  } while (0)

#define BX_CAT2_(a, b) a##b
#define BX_CAT_(a, b) BX_CAT2_(a, b)
// Declares `decl` from the value of a Result-returning expression, or returns
// its error (converted to the function's error type):
//   BX_LET(const Row row, load_row(c, id));
// Plain statements, so it stands only where a declaration may, never as the
// unbraced body of an `if`.
#define BX_LET(decl, expr) BX_LET_(BX_CAT_(bx_let_, __COUNTER__), decl, expr)
#define BX_LET_(tmp, decl, expr)                    \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return ::bx::err(std::move(tmp).error()); \
  decl = std::move(*tmp)
