#include "internal/store/token_verifier.h"

#include "internal/store/token.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"

namespace tormel::store {
namespace {

using test::Must;

// The key and the digest were computed with Python's hashlib.
const std::string kToken = "0123456789abcdefghijklmnopqrstuvwxyzABCDE-_";
const std::string kSalt = "8PHy8/T19vf4+fr7/P3+/w";
const std::string kKey = "c8NAEjpmhPRCCCuL7Lf0GBbRbK1NLThLYmGvSZN4Hgk";
const std::string kDigest = "974659f61686ffdb53007f67fd0319eb6e6b9bd33c199a0bd049c1e019f4bf78";
const std::string kVerifier = "pbkdf2-sha256$1000$" + kSalt + "$" + kKey;

class TokenVerifierTest : public ::testing::Test {
 protected:
  const Context ctx{};
  Gate gate{2};
  TokenChecker checker{gate};
};

TEST_F(TokenVerifierTest, AgreesWithAnotherImplementation) {
  EXPECT_TRUE(Must(checker.Check(ctx, kVerifier, kToken)));
  EXPECT_FALSE(Must(checker.Check(ctx, kVerifier, NewToken())));
  EXPECT_FALSE(Must(checker.Check(ctx, ReplaceAll(kVerifier, "$1000$", "$1001$"), kToken)));
  EXPECT_EQ(TokenDigest(kToken), kDigest);
}

TEST_F(TokenVerifierTest, MalformedVerifierVerifiesNothing) {
  const std::string scheme = "pbkdf2-sha256";
  const std::vector<std::string> cases[] = {
      {""},
      {scheme, "1000", kSalt},
      {scheme, "1000", kSalt, kKey, ""},
      {"pbkdf2-sha1", "1000", kSalt, kKey},
      {scheme, "many", kSalt, kKey},
      {scheme, "0", kSalt, kKey},
      {scheme, "-1000", kSalt, kKey},
      {scheme, "999", kSalt, kKey},
      {scheme, "2000000000", kSalt, kKey},
      {scheme, "1000", "", kKey},
      {scheme, "1000", kSalt + "==", kKey},
      {scheme, "1000", "AAAAA", kKey},
      {scheme, "1000", kSalt, ""},
      {scheme, "1000", kSalt, kKey.substr(0, 4)},
      {scheme, "1000", kSalt, kKey + "A"},
      {scheme, "1000", kSalt, "_" + kKey.substr(1)},
  };
  for (const auto& fields : cases) {
    EXPECT_THAT(checker.Check(ctx, Join(fields, "$"), kToken),
                test::FailsWith("stored api token verifier is malformed"))
        << Join(fields, "$");
  }
}

TEST_F(TokenVerifierTest, OnlyTheTokenThatPassedLastSkipsTheQueue) {
  ASSERT_TRUE(Must(checker.Check(ctx, kVerifier, kToken)));
  Must(gate.Enter(ctx));
  Must(gate.Enter(ctx));
  EXPECT_TRUE(Must(checker.Check(test::Patiently(), kVerifier, kToken)));
  EXPECT_THAT(checker.Check(ctx.WithTimeout(10ms), kVerifier, NewToken()),
              test::FailsAs(ErrDeadlineExceeded));

  gate.Leave();
  EXPECT_FALSE(Must(checker.Check(test::Patiently(), kVerifier, NewToken())));
}

TEST(TokenTest, EveryNewTokenIsWellFormed) {
  for (int i = 0; i < 100; ++i) ASSERT_PRED1(IsWellFormedToken, NewToken());
}

}  // namespace
}  // namespace tormel::store
