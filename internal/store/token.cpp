#include "internal/store/token.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "internal/store/base64.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"

namespace tormel::store {
namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kTokenLength = 43;
constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

}  // namespace

std::string NewToken() {
  std::array<uint8_t, kTokenBytes> bytes;
  FillRandom(bytes);
  std::string token = EncodeBase64(bytes);
  std::ranges::replace(token, '+', '-');
  std::ranges::replace(token, '/', '_');
  return token;
}

bool IsWellFormedToken(std::string_view text) {
  return text.size() == kTokenLength && text.find_first_not_of(kTokenAlphabet) == text.npos;
}

std::string TokenDigest(std::string_view token) {
  std::array<uint8_t, SHA256_DIGEST_LENGTH> digest;
  // Going on without a digest would make all tokens look alike.
  if (!SHA256(AsBytes(token).data(), token.size(), digest.data())) std::abort();
  return HexEncode(digest);
}

}  // namespace tormel::store
