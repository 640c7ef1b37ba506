#include "pkg/rootsock/user_name.h"

#include "pkg/base/text.h"

namespace tormel::rootsock {

Status CheckUserName(std::string_view name, LeadingHyphen hyphen) {
  constexpr size_t kMaxLength = 256;
  if (name.empty()) return Error("user is required");
  if (name.size() > kMaxLength) return Error("user name is too long");
  if (hyphen == LeadingHyphen::kRefuse && name.starts_with('-')) {
    return Error("user name cannot begin with a hyphen");
  }
  if (HasControlCharacter(name) || name.find_first_of("/:") != name.npos) {
    return Error("user name contains a character no account can have");
  }
  // "." and ".." would give the account the home base or its parent as its home directory.
  if (name.find_first_not_of('.') == name.npos) return Error("user name cannot be dots alone");
  return {};
}

}  // namespace tormel::rootsock
