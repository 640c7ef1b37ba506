/*
 * Feeds raw byte streams to ReadRequest and checks either the decoded request or the start of the
 * error. Read puts a stream into a temporary file and passes its descriptor where a connection
 * would be, so the end of the file plays the part of a peer that stops sending. ForUser builds
 * well-formed requests for the name rules, while the other tests spell out their JSON to reach
 * sizes, escapes and broken syntax.
 */
#include "internal/auth/request_reader.h"

#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::auth {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

Result<Request> Read(std::string_view stream) {
  const test::TempDir dir;
  // The opened file is a temporary that lives to the end of this statement, so the descriptor
  // stays open until ReadRequest has returned.
  return ReadRequest({}, Must(OpenFile(dir.Write("stream", stream), O_RDONLY)).get());
}

std::string ForUser(std::string_view op, const std::string& user) {
  return json::Encode(Request{.Op = std::string(op), .User = user});
}

TEST(ReadRequest, TakesTheFirstValueOfTheFirstLine) {
  // No operation is named, which counts as authentication, and the request encodes back without
  // one. The line may end at EOF, and neither text after the JSON value nor a second line changes
  // the result.
  const std::string request = R"({"user":"é","password":"a\nb","rhost":"::1","shell":true})";
  for (const char* rest : {"", "\n", " trailing }\n", "\n{\"op\":\"reboot\"}\n"}) {
    EXPECT_EQ(json::Encode(Must(Read(request + rest))), request);
  }
}

TEST(ReadRequest, TheSizeLimitCountsTheNewline) {
  std::string line = R"({"op":"policy"})";
  // 4095 bytes and the newline make 4096, the most that passes; one more blank makes 4097.
  line.resize(4095, ' ');
  EXPECT_OK(Read(line + "\n"));
  EXPECT_THAT(Read(line + " \n"), FailsWith("request exceeds 4096 bytes"));
}

TEST(ReadRequest, InvalidBytesCannotStretchAPasswordBeyondTheLimit) {
  // The line itself has 2790 bytes and passes, but each \xff decodes to three, so the password
  // grows to 3 * 2728 + 12 = 8196.
  const std::string password = std::string(2728, '\xff') + "xroot:chosen";
  EXPECT_THAT(Read(R"({"op":"set-password","user":"alice","password":")" + password + "\"}"),
              FailsWith("request exceeds 4096 bytes"));
}

TEST(ReadRequest, UserNameRulesHoldForEveryOperationOnAnAccount) {
  constexpr char kImpossible[] = "user name contains a character no account can have";
  const std::pair<std::string, const char*> cases[] = {
      {"", "user is required"},
      {std::string(257, 'a'), "user name is too long"},
      {"--root", "user name cannot begin with a hyphen"},
      {"a/b", kImpossible},
      {"root:x", kImpossible},
      {"a\nroot", kImpossible},
      {"a\x7f", kImpossible},
      {std::string("root\0x", 6), kImpossible},
      {".", "user name cannot be dots alone"},
      {"..", "user name cannot be dots alone"},
      {"...", "user name cannot be dots alone"},
  };
  for (const char* op : {"", "authenticate", "set-password", "create-user", "delete-user",
                         "lock-user", "unlock-user"}) {
    SCOPED_TRACE(op);
    EXPECT_OK(Read(ForUser(op, std::string(256, 'a'))));
    for (const char* dotted : {"a.b", ".profile", "..a", "a.."}) EXPECT_OK(Read(ForUser(op, dotted)));
    for (const auto& [user, error] : cases) EXPECT_THAT(Read(ForUser(op, user)), FailsWith(error));
  }
}

TEST(ReadRequest, RefusesWithoutQuotingThePassword) {
  // Requests without an operation pass the user name check as authentications, so the last two get
  // as far as the search for NULs.
  const std::pair<const char*, const char*> cases[] = {
      {"", "reading request: EOF"},
      {"\n", "malformed request: "},
      {R"({"user":"a","password":"hunter2)", "malformed request: "},
      {R"({"user":"a","password":["hunter2"]})", "malformed request: "},
      {R"({"user":"a","passwd":"hunter2"})", "malformed request: "},
      {R"({"op":"halt"})", "unknown operation \"halt\""},
      {R"({"op":"policy","user":"a"})", "a policy request carries no user or password"},
      {R"({"op":"reboot","password":"hunter2"})", "a reboot request carries no user or password"},
      {R"({"op":"set-password","user":"a","password":"hunter2\nroot:x"})",
       "a password cannot contain a line break"},
      {R"({"op":"set-password","user":"a","password":"hunter2\r"})",
       "a password cannot contain a line break"},
      {R"({"user":"a","password":"hunter2\u0000"})", "request contains a NUL character"},
      {R"({"user":"a","rhost":"\u0000"})", "request contains a NUL character"},
  };
  for (const auto& [stream, error] : cases) {
    // Only the start is compared because the decoder's own words follow "malformed request: ", and
    // those must not contain the password either.
    EXPECT_THAT(Read(stream), FailsWith(AllOf(StartsWith(error), Not(HasSubstr("hunter2")))))
        << stream;
  }
}

}  // namespace
}  // namespace tormel::auth
