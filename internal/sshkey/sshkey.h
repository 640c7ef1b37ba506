#pragma once

#include <string>
#include <string_view>

#include "pkg/base/json_fwd.h"
#include "pkg/base/result.h"

// SSH key pairs for guests, made here and handed to the caller; nothing is kept.
namespace tormel::sshkey {

inline constexpr std::string_view kDefaultComment = "tormel";

struct Pair {
  // "ssh-ed25519 <base64> <comment>", one authorized-keys line.
  std::string PublicKey;
  // The unencrypted OpenSSH private-key format as one PEM block.
  std::string PrivateKey;

  void Describe(json::Form& form);
};

// A new Ed25519 pair from the system's cryptographic source. An empty comment becomes
// kDefaultComment; the caller makes sure the comment holds no line break.
Result<Pair> Generate(std::string_view comment);

}  // namespace tormel::sshkey
