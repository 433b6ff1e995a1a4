// Errors as values. A `Result<T>` holds either a value or an error (by default
// one English text, the form every command error takes). Nothing in the core
// throws across a subsystem boundary; a failure is returned.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ov {

template <class E>
struct Err {
  E error;
};

template <class E>
Err(E) -> Err<E>;

// Builds the error side of a Result: `return ov::fail("TDLib request exceeds 4 MiB");`
inline Err<std::string> fail(std::string text) { return Err<std::string>{std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Unit) {}  // NOLINT(implicit)
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F>>>
  Result(Err<F> e) : err_(E(std::move(e.error))), failed_(true) {}  // NOLINT(implicit)

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return err_; }
  E&& error() && { return std::move(err_); }

 private:
  E err_{};
  bool failed_ = false;
};

using Status = Result<void>;
inline Status ok_status() { return Status{}; }

}  // namespace ov

// Propagates an error: `OV_TRY(auto x, compute());` or `OV_TRY_STATUS(step());`
#define OV_CONCAT_INNER(a, b) a##b
#define OV_CONCAT(a, b) OV_CONCAT_INNER(a, b)
#define OV_TRY(decl, expr)                                           \
  auto OV_CONCAT(ov_try_, __LINE__) = (expr);                        \
  if (!OV_CONCAT(ov_try_, __LINE__).ok())                            \
    return ::ov::Err{std::move(OV_CONCAT(ov_try_, __LINE__)).error()}; \
  decl = std::move(OV_CONCAT(ov_try_, __LINE__)).value()
#define OV_TRY_STATUS(expr)                                          \
  do {                                                               \
    auto ov_try_s_ = (expr);                                         \
    if (!ov_try_s_.ok()) return ::ov::Err{std::move(ov_try_s_).error()}; \
  } while (0)
