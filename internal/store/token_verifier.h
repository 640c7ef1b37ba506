#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "internal/store/gate.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace tormel::store {

// "pbkdf2-sha256$<iterations>$<salt>$<key>" with a fresh salt: enough to check the token and not
// enough to rebuild it.
Result<std::string> DeriveVerifier(std::string_view token);

// Checks tokens against verifiers. A derivation is slow on purpose, so the last token that passed
// is remembered by its digest, and the others queue at a gate so that a flood of wrong tokens
// cannot take every processor. Safe to use from any thread.
class TokenChecker {
 public:
  explicit TokenChecker(Gate& derivations) : derivations_(derivations) {}

  // A verifier that is malformed or too weak to prove anything is an error.
  Result<bool> Check(const Context& ctx, std::string_view verifier, std::string_view token);

 private:
  bool PassedLast(std::string_view verifier, std::string_view digest);

  Gate& derivations_;
  std::mutex mutex_;
  std::string passed_verifier_;
  std::string passed_digest_;
};

}  // namespace tormel::store
