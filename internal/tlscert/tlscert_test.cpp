#include "internal/tlscert/tlscert.h"

#include <sys/stat.h>

#include <regex>

#include "pkg/base/file.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::tlscert {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::HasSubstr;
using ::testing::StartsWith;

mode_t ModeOf(const std::string& path) { return Must(StatFile(path)).st_mode & 07777; }

class TLSCertTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  const std::string cert = dir.Path("tls/new/cert.pem");
  const std::string key = dir.Path("tls/new/key.pem");
};

TEST_F(TLSCertTest, GeneratedCertificateReadsBackFieldByField) {
  const Time now = Time::FromUnix(1'800'000'000);
  Must(Generate(cert, key, {"vm1.example", "localhost"}, {"127.0.0.1", "::1", "::ffff:10.1.2.3"},
                now));
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(ModeOf(cert), 0644u);
  EXPECT_EQ(ModeOf(dir.Path("tls/new")), 0700u);

  const std::string text = test::RunTool({"openssl", "x509", "-in", cert, "-noout", "-text"});
  EXPECT_THAT(text, HasSubstr("Subject: O = TORMEL self-signed, CN = vm1.example"));
  EXPECT_THAT(text, HasSubstr("Issuer: O = TORMEL self-signed, CN = vm1.example"));
  EXPECT_THAT(text, HasSubstr("ecdsa-with-SHA256"));
  EXPECT_THAT(text, HasSubstr("NIST CURVE: P-256"));
  // An hour before 2027-01-15T08:00:00Z, and 3650 days after it.
  EXPECT_THAT(text, HasSubstr("Not Before: Jan 15 07:00:00 2027 GMT"));
  EXPECT_THAT(text, HasSubstr("Not After : Jan 12 08:00:00 2037 GMT"));
  EXPECT_THAT(text, HasSubstr("X509v3 Key Usage: critical\n                Digital Signature\n"));
  EXPECT_THAT(text, HasSubstr("X509v3 Extended Key Usage: \n                TLS Web Server "
                              "Authentication\n"));
  EXPECT_THAT(text, HasSubstr("CA:FALSE"));
  EXPECT_THAT(text, HasSubstr("DNS:vm1.example, DNS:localhost, IP Address:127.0.0.1, "
                              "IP Address:0:0:0:0:0:0:0:1, IP Address:10.1.2.3\n"));

  const std::string key_text = test::RunTool({"openssl", "pkey", "-in", key, "-noout", "-text"});
  EXPECT_THAT(key_text, HasSubstr("ASN1 OID: prime256v1"));
  EXPECT_THAT(Must(ReadFile(key)), StartsWith("-----BEGIN PRIVATE KEY-----\n"));

  const CertificateInfo info = Must(Load(cert, key));
  EXPECT_FALSE(info.Generated);
  EXPECT_EQ(info.Names, (std::vector<std::string>{"vm1.example", "localhost"}));
  EXPECT_EQ(info.Addresses, (std::vector<std::string>{"127.0.0.1", "::1", "10.1.2.3"}));
  // The tool's own fingerprint of the same certificate.
  const std::string tool = test::RunTool(
      {"openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"});
  EXPECT_EQ(tool, "sha256 Fingerprint=" + info.Fingerprint + "\n");
  EXPECT_TRUE(std::regex_match(info.Fingerprint, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));
}

TEST_F(TLSCertTest, NoNamesGiveTheDefaultCommonName) {
  Must(Generate(cert, key, {}, {}, Time::Now()));
  const std::string text = test::RunTool({"openssl", "x509", "-in", cert, "-noout", "-subject"});
  EXPECT_EQ(text, "subject=O = TORMEL self-signed, CN = tormel\n");
}

TEST_F(TLSCertTest, EnsureGeneratesForThisHostThenLoads) {
  const CertificateInfo made = Must(Ensure(cert, key, true));
  EXPECT_TRUE(made.Generated);
  ASSERT_GE(made.Names.size(), 1u);
  EXPECT_EQ(made.Names.back(), "localhost");
  ASSERT_GE(made.Addresses.size(), 2u);
  EXPECT_EQ(made.Addresses[0], "127.0.0.1");
  EXPECT_EQ(made.Addresses[1], "::1");
  for (size_t i = 2; i < made.Addresses.size(); ++i) {
    EXPECT_FALSE(made.Addresses[i].starts_with("127.") || made.Addresses[i] == "::1" ||
                 made.Addresses[i].starts_with("169.254.") || made.Addresses[i].starts_with("fe8"))
        << made.Addresses[i];
  }
  const CertificateInfo loaded = Must(Ensure(cert, key, false));
  EXPECT_FALSE(loaded.Generated);
  EXPECT_EQ(loaded.Fingerprint, made.Fingerprint);
}

TEST_F(TLSCertTest, EnsureRefusesHalfAPairAndDisabledGeneration) {
  EXPECT_THAT(Ensure(cert, key, false),
              FailsWith(cert + " and " + key +
                        " do not exist, and generating a self-signed pair is disabled"));
  dir.Write("tls/new/key.pem", "not a key");
  EXPECT_THAT(Ensure(cert, key, true),
              FailsWith("only one of " + cert + " and " + key +
                        " exists; supply both, or remove the other to have a self-signed pair "
                        "generated"));
  EXPECT_FALSE(FileExists(cert));
  EXPECT_EQ(Must(ReadFile(key)), "not a key");
}

TEST_F(TLSCertTest, MismatchedPairFailsToLoad) {
  Must(Generate(cert, key, {"a"}, {}, Time::Now()));
  const std::string other_cert = dir.Path("other/cert.pem");
  Must(Generate(other_cert, dir.Path("other/key.pem"), {"b"}, {}, Time::Now()));
  const Result<CertificateInfo> loaded = Ensure(other_cert, key, true);
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().message(), StartsWith("loading the TLS certificate: "));
  EXPECT_GT(loaded.error().message().size(), std::string("loading the TLS certificate: ").size());
}

TEST_F(TLSCertTest, WriteNewNeverReplacesAFile) {
  const std::string path = dir.Write("present.pem", "theirs", 0640);
  const Status written = WriteNew(path, "ours", 0600);
  ASSERT_FALSE(written.ok());
  EXPECT_THAT(written.error().message(), StartsWith("installing " + path + ": "));
  EXPECT_THAT(written.error().message(), HasSubstr("File exists"));
  EXPECT_EQ(Must(ReadFile(path)), "theirs");
  EXPECT_EQ(ModeOf(path), 0640u);
  // No temporary name is left behind.
  EXPECT_EQ(test::RunTool({"ls", "-A", dir.path()}), "present.pem\n");

  Must(WriteNew(dir.Path("fresh.pem"), "ours", 0644));
  EXPECT_EQ(Must(ReadFile(dir.Path("fresh.pem"))), "ours");
  EXPECT_EQ(ModeOf(dir.Path("fresh.pem")), 0644u);
  EXPECT_EQ(test::RunTool({"ls", "-A", dir.path()}), "fresh.pem\npresent.pem\n");
}

TEST(FingerprintTest, IsTheSpacedUpperCaseDigest) {
  // SHA-256 of "abc".
  EXPECT_EQ(Fingerprint("abc"),
            "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:"
            "F2:00:15:AD");
  EXPECT_EQ(Fingerprint("abc").size(), 95u);
}

}  // namespace
}  // namespace tormel::tlscert
