#include "internal/sshkey/sshkey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pkg/base/json_form.h"
#include "pkg/base/random.h"

namespace tormel::sshkey {
namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";
constexpr size_t kKeyBytes = 32;
// The cipher "none" pads the private section to whole blocks of this size.
constexpr size_t kBlockSize = 8;
constexpr size_t kLineWidth = 70;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

std::string LibraryError() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    std::array<char, 256> buffer;
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!text.empty()) text += "; ";
    text += buffer.data();
  }
  return text.empty() ? std::string("failed") : text;
}

// The SSH wire encoding (RFC 4251): big-endian lengths before strings.
class Wire {
 public:
  void U32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(char((value >> shift) & 0xff));
  }
  void String(std::string_view text) {
    U32(uint32_t(text.size()));
    bytes_.append(text);
  }
  void Raw(std::string_view text) { bytes_.append(text); }
  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::string Base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  text.resize(size_t(written));
  return text;
}

std::string PublicBlob(std::string_view public_key) {
  Wire blob;
  blob.String(kKeyType);
  blob.String(public_key);
  return blob.bytes();
}

std::string PrivateKeyPEM(std::string_view public_key, std::string_view seed,
                          std::string_view comment) {
  Wire secret;
  std::array<uint8_t, 4> check;
  FillRandom(check);
  // The two check words are equal so that a reader can tell a wrong passphrase; with no
  // encryption they only have to match.
  secret.Raw(std::string_view(reinterpret_cast<const char*>(check.data()), check.size()));
  secret.Raw(std::string_view(reinterpret_cast<const char*>(check.data()), check.size()));
  secret.String(kKeyType);
  secret.String(public_key);
  secret.String(std::string(seed) + std::string(public_key));
  secret.String(comment);
  for (char pad = 1; secret.size() % kBlockSize != 0; ++pad) secret.Raw(std::string(1, pad));

  Wire file;
  file.Raw(std::string_view("openssh-key-v1\0", 15));
  file.String("none");  // cipher
  file.String("none");  // key derivation
  file.String("");      // its options
  file.U32(1);
  file.String(PublicBlob(public_key));
  file.String(secret.bytes());

  const std::string body = Base64(file.bytes());
  std::string pem = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t at = 0; at < body.size(); at += kLineWidth) {
    pem += body.substr(at, kLineWidth);
    pem += '\n';
  }
  pem += "-----END OPENSSH PRIVATE KEY-----\n";
  return pem;
}

}  // namespace

void Pair::Describe(json::Form& form) {
  form.Field("public_key", PublicKey);
  form.Field("private_key", PrivateKey);
}

Result<Pair> Generate(std::string_view comment) {
  if (comment.empty()) comment = kDefaultComment;
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) return Errorf("generating a key: {}", LibraryError());

  std::string public_key(kKeyBytes, '\0');
  size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(public_key.data()),
                                  &length) != 1 ||
      length != kKeyBytes) {
    return Errorf("encoding the public key: {}", LibraryError());
  }
  std::string seed(kKeyBytes, '\0');
  length = seed.size();
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()),
                                   &length) != 1 ||
      length != kKeyBytes) {
    return Errorf("encoding the private key: {}", LibraryError());
  }

  Pair pair;
  pair.PublicKey =
      std::string(kKeyType) + " " + Base64(PublicBlob(public_key)) + " " + std::string(comment);
  pair.PrivateKey = PrivateKeyPEM(public_key, seed, comment);
  OPENSSL_cleanse(seed.data(), seed.size());
  return pair;
}

}  // namespace tormel::sshkey
