#pragma once

#include <fmt/format.h>

#include <any>
#include <cerrno>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tormel {

// A named class of errors, identified by its address. Each package declares its own:
//   inline constexpr ErrorClass ErrNotFound{"not found"};
class ErrorClass {
 public:
  constexpr explicit ErrorClass(std::string_view text) : text_(text) {}
  ErrorClass(const ErrorClass&) = delete;
  ErrorClass& operator=(const ErrorClass&) = delete;

  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

// An immutable, cheaply copied error: a message and the causes behind it.
class [[nodiscard]] Error {
 public:
  // `message` is the whole text; the causes only take part in Is, IsErrno and As.
  explicit Error(std::string message, std::vector<Error> causes = {});
  Error(const ErrorClass& error_class);  // NOLINT: a class is the simplest error of its kind.

  // The system's description of `code`, in lower case ("permission denied").
  static Error FromErrno(int code = errno);

  // An error that carries a record for As<T> to find.
  template <class T>
  static Error WithDetail(std::string message, T detail, std::vector<Error> causes = {}) {
    return Error(std::move(message), std::move(causes), std::any(std::move(detail)));
  }

  const std::string& message() const;

  // These three search the error and all of its causes.
  bool Is(const ErrorClass& error_class) const;
  bool IsErrno(int code) const;
  template <class T>
  const T* As() const {
    return std::any_cast<T>(FindDetail(typeid(T)));
  }

  // "<context>: <this error>", with this error as the cause.
  Error Wrap(std::string_view context) const;

 private:
  struct Node;

  Error(std::string message, std::vector<Error> causes, std::any detail);
  const std::any* FindDetail(const std::type_info& type) const;
  template <class Predicate>
  const std::any* Find(const Predicate& matches) const;

  std::shared_ptr<const Node> node_;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

// Formats a new error. Every Error or ErrorClass among the arguments becomes a cause; pass
// `error.message()` to quote an error without keeping it in the chain.
//   Errorf("{}: no pool named {}", ErrNotFound, Quote(name))
template <class... Args>
Error Errorf(fmt::format_string<const Args&...> format, const Args&... args) {
  std::vector<Error> causes;
  [[maybe_unused]] auto collect = [&]<class T>(const T& arg) {
    if constexpr (std::is_same_v<T, Error> || std::is_same_v<T, ErrorClass>) causes.push_back(arg);
  };
  (collect(args), ...);
  return Error(fmt::format(format, args...), std::move(causes));
}

// A failed system call, from errno: "open /etc/shadow: permission denied".
Error SystemError(std::string_view operation, std::string_view path = {});

}  // namespace tormel

template <>
struct fmt::formatter<tormel::Error> : fmt::formatter<std::string_view> {
  auto format(const tormel::Error& error, format_context& context) const {
    return formatter<std::string_view>::format(error.message(), context);
  }
};

template <>
struct fmt::formatter<tormel::ErrorClass> : fmt::formatter<std::string_view> {
  auto format(const tormel::ErrorClass& error_class, format_context& context) const {
    return formatter<std::string_view>::format(error_class.text(), context);
  }
};
