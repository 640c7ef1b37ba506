/*
 * Wraps OpenSSL's block coder, which works on padded text, so encoding strips the padding and
 * decoding puts it back.
 */
#include "internal/store/base64.h"

#include <openssl/evp.h>

#include "pkg/base/text.h"

namespace tormel::store {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string EncodeBase64(std::span<const uint8_t> bytes) {
  // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 + 1 = 9.
  std::vector<uint8_t> text((bytes.size() + 2) / 3 * 4 + 1);  // OpenSSL ends it with a NUL.
  text.resize(EVP_EncodeBlock(text.data(), bytes.data(), static_cast<int>(bytes.size())));
  return std::string(TrimRight(AsText(text), "="));
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text) {
  // OpenSSL alone would let padding and white space through.
  if (text.size() % 4 == 1 || text.find_first_not_of(kAlphabet) != text.npos) return std::nullopt;
  std::string padded(text);
  padded.resize((text.size() + 3) / 4 * 4, '=');
  std::vector<uint8_t> bytes(padded.size() / 4 * 3);
  if (EVP_DecodeBlock(bytes.data(), AsBytes(padded).data(), static_cast<int>(padded.size())) < 0) {
    return std::nullopt;
  }
  // Cuts off the zero bytes that OpenSSL decodes from padding: 6 characters are padded to 8, give
  // 6 bytes and keep 6 * 3 / 4 = 4.
  bytes.resize(text.size() * 3 / 4);
  return bytes;
}

}  // namespace tormel::store
