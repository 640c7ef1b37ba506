#include "pkg/base/error.h"

#include <cctype>
#include <ostream>
#include <system_error>

namespace tormel {
namespace {

struct ErrnoDetail {
  int code;
};

}  // namespace

struct Error::Node {
  std::string message;
  std::vector<Error> causes;
  std::any detail;
};

Error::Error(std::string message, std::vector<Error> causes, std::any detail)
    : node_(
          std::make_shared<Node>(Node{std::move(message), std::move(causes), std::move(detail)})) {}

Error::Error(std::string message, std::vector<Error> causes)
    : Error(std::move(message), std::move(causes), std::any()) {}

Error::Error(const ErrorClass& error_class)
    : Error(std::string(error_class.text()), {}, std::any(&error_class)) {}

Error Error::FromErrno(int code) {
  std::string text = std::generic_category().message(code);
  // Leave a leading abbreviation ("I/O possible", "RFS specific error") as it is.
  if (text.size() > 1 && (std::islower(text[1]) || text[1] == ' ')) text[0] = std::tolower(text[0]);
  return WithDetail(std::move(text), ErrnoDetail{code});
}

const std::string& Error::message() const { return node_->message; }

template <class Predicate>
const std::any* Error::Find(const Predicate& matches) const {
  if (matches(node_->detail)) return &node_->detail;
  for (const Error& cause : node_->causes) {
    if (const std::any* found = cause.Find(matches)) return found;
  }
  return nullptr;
}

bool Error::Is(const ErrorClass& error_class) const {
  return Find([&](const std::any& detail) {
    const auto* found = std::any_cast<const ErrorClass*>(&detail);
    return found && *found == &error_class;
  });
}

bool Error::IsErrno(int code) const {
  return Find([&](const std::any& detail) {
    const auto* found = std::any_cast<ErrnoDetail>(&detail);
    return found && found->code == code;
  });
}

const std::any* Error::FindDetail(const std::type_info& type) const {
  return Find([&](const std::any& detail) { return detail.type() == type; });
}

Error Error::Wrap(std::string_view context) const { return Errorf("{}: {}", context, *this); }

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message(); }

Error SystemError(std::string_view operation, std::string_view path) {
  Error cause = Error::FromErrno();
  return path.empty() ? cause.Wrap(operation) : Errorf("{} {}: {}", operation, path, cause);
}

}  // namespace tormel
