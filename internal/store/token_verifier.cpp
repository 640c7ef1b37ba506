#include "internal/store/token_verifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "internal/store/base64.h"
#include "internal/store/token.h"
#include "pkg/base/defer.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"

namespace tormel::store {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr int kIterations = 210'000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;

// The minimum that RFC 8018 recommends, and a count that still ends within seconds.
constexpr int kMinIterations = 1'000;
constexpr int kMaxIterations = 10'000'000;

struct Verifier {
  int iterations;
  Bytes salt;
  Bytes key;
};

std::optional<Verifier> ParseVerifier(std::string_view text) {
  std::vector<std::string_view> fields = Split(text, '$');
  if (fields.size() != 4 || fields[0] != kScheme) return std::nullopt;
  std::optional<int> iterations = ParseInt<int>(fields[1]);
  std::optional<Bytes> salt = DecodeBase64(fields[2]);
  std::optional<Bytes> key = DecodeBase64(fields[3]);
  if (!iterations || *iterations < kMinIterations || *iterations > kMaxIterations) {
    return std::nullopt;
  }
  // A short key would match many tokens, and an empty one all of them.
  if (!salt || salt->empty() || !key || key->size() != kKeyBytes) return std::nullopt;
  return Verifier{*iterations, *salt, *key};
}

Result<Bytes> DeriveKey(std::string_view token, const Bytes& salt, int iterations) {
  Bytes key(kKeyBytes);
  if (PKCS5_PBKDF2_HMAC(token.data(), static_cast<int>(token.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), kKeyBytes,
                        key.data()) != 1) {
    return Error("deriving a key from the api token failed");
  }
  return key;
}

bool EqualInConstantTime(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Result<std::string> DeriveVerifier(std::string_view token) {
  Bytes salt(kSaltBytes);
  FillRandom(salt);
  Bytes key = TRY(DeriveKey(token, salt, kIterations));
  return fmt::format("{}${}${}${}", kScheme, kIterations, EncodeBase64(salt), EncodeBase64(key));
}

Result<bool> TokenChecker::Check(const Context& ctx, std::string_view verifier,
                                 std::string_view token) {
  std::string digest = TokenDigest(token);
  if (PassedLast(verifier, digest)) return true;

  TRY(derivations_.Enter(ctx));
  Defer leave([this] { derivations_.Leave(); });
  std::optional<Verifier> stored = ParseVerifier(verifier);
  if (!stored) return Error("stored api token verifier is malformed");
  Bytes key = TRY(DeriveKey(token, stored->salt, stored->iterations));
  if (!EqualInConstantTime(key, stored->key)) return false;

  std::lock_guard lock(mutex_);
  passed_verifier_ = verifier;
  passed_digest_ = digest;
  return true;
}

bool TokenChecker::PassedLast(std::string_view verifier, std::string_view digest) {
  std::lock_guard lock(mutex_);
  return verifier == passed_verifier_ &&
         EqualInConstantTime(AsBytes(digest), AsBytes(passed_digest_));
}

}  // namespace tormel::store
