#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "pkg/base/error.h"

namespace tormel {

// A value or the error that prevented it. Reading the side that is not there is a programming
// error and ends the process.
template <class T>
class [[nodiscard]] Result {
 public:
  template <class U = T>
  requires(std::is_convertible_v<U, T> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
           !std::is_same_v<std::remove_cvref_t<U>, Result>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
  Result(const ErrorClass& error_class) : Result(Error(error_class)) {}

  bool ok() const { return state_.index() == 0; }
  const Error& error() const noexcept { return std::get<1>(state_); }
  // True for a failure of the given class.
  bool Is(const ErrorClass& error_class) const { return !ok() && error().Is(error_class); }

  T& value() & noexcept { return std::get<0>(state_); }
  const T& value() const& noexcept { return std::get<0>(state_); }
  T value() && noexcept { return std::get<0>(std::move(state_)); }
  T value_or(T fallback) && { return ok() ? std::move(*this).value() : std::move(fallback); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Puts a context phrase before a failure's message; formats nothing on success.
  template <class... Args>
  Result Wrap(fmt::format_string<const Args&...> context, const Args&... args) && {
    if (ok()) return std::move(*this);
    return error().Wrap(fmt::format(context, args...));
  }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;  // Success: `return {};`.
  Result(Error error) : error_(std::move(error)) {}
  Result(const ErrorClass& error_class) : error_(Error(error_class)) {}

  bool ok() const { return !error_; }
  const Error& error() const noexcept { return error_.value(); }
  bool Is(const ErrorClass& error_class) const { return !ok() && error().Is(error_class); }
  void value() const {}

  template <class... Args>
  Result Wrap(fmt::format_string<const Args&...> context, const Args&... args) const {
    if (ok()) return {};
    return error().Wrap(fmt::format(context, args...));
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

}  // namespace tormel

// Yields the value of a Result, or returns its error from the enclosing function:
//   std::string text = TRY(ReadFile(path).Wrap("reading the ports of {}", name));
// Keep it out of braced initialisers: g++ does not destroy the members built before the return.
#define TRY(...)                           \
  ({                                       \
    auto tormel_tried = (__VA_ARGS__);     \
    if (!tormel_tried.ok()) [[unlikely]] { \
      return tormel_tried.error();         \
    }                                      \
    std::move(tormel_tried).value();       \
  })
