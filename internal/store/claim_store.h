#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/store/database.h"

namespace tormel::store {

// The activation claims: an Execution Space is claimed, under an instance token, from the start of
// an activation until its engine is gone.
class ClaimStore {
 public:
  explicit ClaimStore(Database& database) : database_(&database) {}

  // ErrAlreadyActive when the Execution Space is claimed or the token is in use.
  Status ClaimActivation(const Context& ctx, std::string_view id, std::string_view token) const;
  // An absent claim is no error.
  Status ReleaseActivation(const Context& ctx, std::string_view id) const;
  // Releases the claim only while it holds `token`, for callers that may race with a stop or an
  // activation; answers whether it did.
  Result<bool> ReleaseActivationIf(const Context& ctx, std::string_view id,
                                   std::string_view token) const;
  // From definition id to instance token.
  Result<std::map<std::string, std::string>> ListActivations(const Context& ctx) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
