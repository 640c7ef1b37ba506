#include "internal/sshkey/sshkey.h"

#include <openssl/evp.h>

#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::sshkey {
namespace {

using test::Must;
using test::RunTool;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string Unbase64(std::string_view text) {
  std::string bytes(text.size(), '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     int(text.size()));
  EXPECT_GE(length, 0);
  bytes.resize(size_t(length));
  // EVP_DecodeBlock counts the padding characters as bytes.
  if (text.ends_with("==")) {
    bytes.resize(bytes.size() - 2);
  } else if (text.ends_with("=")) {
    bytes.resize(bytes.size() - 1);
  }
  return bytes;
}

// Reads the SSH wire form back.
class Reader {
 public:
  explicit Reader(std::string bytes) : bytes_(std::move(bytes)) {}
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | uint8_t(Take(1)[0]);
    return value;
  }
  std::string String() { return Take(U32()); }
  std::string Take(size_t count) {
    EXPECT_LE(count, bytes_.size() - at_);
    count = std::min(count, bytes_.size() - at_);
    std::string taken = bytes_.substr(at_, count);
    at_ += count;
    return taken;
  }
  std::string Rest() { return Take(bytes_.size() - at_); }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

// OpenSSH itself reads both halves: it derives the public line from the private key, and a
// signature made with the private key verifies against the public line.
TEST(SSHKeyTest, OpenSSHReadsBothHalvesAndTheyBelongTogether) {
  test::TempDir dir;
  const Pair pair = Must(Generate("ops@example"));
  EXPECT_THAT(pair.PublicKey, StartsWith("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAI"));
  EXPECT_TRUE(pair.PublicKey.ends_with(" ops@example"));
  const std::string private_path = dir.Write("id", pair.PrivateKey, 0600);
  const std::string public_path = dir.Write("id.pub", pair.PublicKey + "\n");

  EXPECT_EQ(std::string(Trim(RunTool({"ssh-keygen", "-y", "-f", private_path}))), pair.PublicKey);
  const std::string fingerprint = RunTool({"ssh-keygen", "-l", "-f", public_path});
  EXPECT_THAT(fingerprint, StartsWith("256 SHA256:"));
  EXPECT_THAT(fingerprint, HasSubstr(" ops@example (ED25519)"));

  const std::string data = dir.Write("data", "the guest's first boot\n");
  RunTool({"ssh-keygen", "-q", "-Y", "sign", "-f", private_path, "-n", "file", data});
  const std::string signers = dir.Write("signers", "ops " + pair.PublicKey + "\n");
  const std::string verified =
      RunTool({"ssh-keygen", "-Y", "verify", "-f", signers, "-I", "ops", "-n", "file", "-s",
               data + ".sig"},
              "the guest's first boot\n");
  EXPECT_THAT(verified, HasSubstr("Good \"file\" signature for ops"));
}

// The layout that stricter readers than ssh-keygen check: the 70-column PEM lines, equal check
// words, the comment inside and the padding 1, 2, 3...
TEST(SSHKeyTest, PrivateKeyFileHasTheOpenSSHLayout) {
  const Pair pair = Must(Generate(""));
  EXPECT_TRUE(pair.PublicKey.ends_with(" tormel"));
  std::vector<std::string_view> lines = Split(TrimRight(pair.PrivateKey, "\n"), '\n');
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(lines.back(), "-----END OPENSSH PRIVATE KEY-----");
  std::string body;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i + 2 < lines.size()) {
      EXPECT_EQ(lines[i].size(), 70u) << i;
    }
    EXPECT_LE(lines[i].size(), 70u);
    body += lines[i];
  }

  Reader file(Unbase64(body));
  EXPECT_EQ(file.Take(15), std::string("openssh-key-v1\0", 15));
  EXPECT_EQ(file.String(), "none");
  EXPECT_EQ(file.String(), "none");
  EXPECT_EQ(file.String(), "");
  EXPECT_EQ(file.U32(), 1u);
  const std::string blob = file.String();
  EXPECT_EQ(Unbase64(Split(pair.PublicKey, ' ')[1]), blob);
  Reader secret(file.String());
  EXPECT_EQ(file.Rest(), "");

  EXPECT_EQ(secret.U32(), secret.U32());
  EXPECT_EQ(secret.String(), "ssh-ed25519");
  const std::string public_key = secret.String();
  EXPECT_EQ(public_key.size(), 32u);
  const std::string private_key = secret.String();
  ASSERT_EQ(private_key.size(), 64u);
  EXPECT_EQ(private_key.substr(32), public_key);
  EXPECT_EQ(secret.String(), "tormel");
  const std::string padding = secret.Rest();
  EXPECT_LT(padding.size(), 8u);
  for (size_t i = 0; i < padding.size(); ++i) EXPECT_EQ(uint8_t(padding[i]), i + 1);
  EXPECT_EQ((4 + 4 + 4 + 11 + 4 + 32 + 4 + 64 + 4 + 6 + padding.size()) % 8, 0u);
}

TEST(SSHKeyTest, EachPairIsNew) {
  const Pair first = Must(Generate("a"));
  const Pair second = Must(Generate("a"));
  EXPECT_NE(first.PublicKey, second.PublicKey);
  EXPECT_NE(first.PrivateKey, second.PrivateKey);
}

}  // namespace
}  // namespace tormel::sshkey
