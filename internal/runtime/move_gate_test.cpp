/*
 * Runs orders through CheckMoveOrder with one fixed move directory and compares the reasons for
 * refusal, where an empty text means that the order passed. The first test covers the table of
 * commands and their simpler arguments, and the others take up the three places where a socket
 * path can come in: a stream's uri, an NBD server's address and a mirror's target.
 */
#include "internal/runtime/move_gate.h"

#include "pkg/base/json.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"

namespace tormel::runtime {
namespace {

using namespace test;

// The reason for the refusal, or "" when the order passes.
std::string Refusal(const std::string& command, const std::string& arguments) {
  const Status checked = CheckMoveOrder("/s/es/move", command, Must(json::Parse(arguments)));
  // Only the prefix is taken off. A command that is refused as such has no colon after it, so its
  // name remains as the reason.
  return checked.ok() ? "" : ReplaceAll(checked.error().message(), command + ": ", "");
}

std::string Outside(std::string_view path) {
  return Quote(path) + " is not in the Execution Space's own directory";
}

struct Case {
  std::string input, refusal;
};

TEST(MoveGate, ChecksCommandsAndTheirArguments) {
  // The arguments cover both forms of "none", null and {}. In the last two cases the socket path
  // is acceptable in itself, so the refusal must come from the extra "channels" and from the
  // missing mode.
  const struct {
    std::string command, arguments, refusal;
  } cases[] = {
      {"human-monitor-command", "{}", "human-monitor-command"},
      {"quit", "null", "quit"},
      {"query-status", "null", ""},
      {"stop", "{}", ""},
      {"query-status", R"({"a":1})", "takes no arguments"},
      {"block-job-cancel", R"({"device":"d"})", ""},
      {"migrate-set-capabilities", "{}", ""},
      {"migrate-set-capabilities", R"({"capabilities":[{"capability":"xbzrle"}]})", ""},
      {"migrate-set-capabilities",
       R"({"capabilities":[{"capability":"events"},{"capability":"postcopy-ram"}]})",
       "capability postcopy-ram"},
      {"migrate-set-capabilities", R"({"capabilities":["events"]})", "capability null"},
      {"migrate-set-parameters", R"({"downtime-limit":300})", ""},
      {"migrate-set-parameters", R"({"max-bandwidth":1,"tls-creds":"x"})", "parameter tls-creds"},
      {"block-export-add", R"({"type":"nbd"})", ""},
      {"block-export-add", R"({"type":"fuse"})", "only an NBD export"},
      {"migrate", R"({"uri":"tcp:host:1"})", "the stream goes through a unix socket"},
      {"migrate", R"({"uri":7})", "the stream goes through a unix socket"},
      {"migrate", R"({"uri":"unix:/s/es/move/m","channels":[]})",
       "the stream goes through a unix socket"},
      {"drive-mirror", R"({"target":"nbd+unix:///d?socket=/s/es/move/n"})",
       "into an existing export only"},
  };
  for (const auto& [command, arguments, refusal] : cases) {
    EXPECT_EQ(Refusal(command, arguments), refusal) << command << " " << arguments;
  }
}

TEST(MoveGate, KeepsStreamsInsideTheMoveDirectory) {
  auto refusal = [](const std::string& path) {
    return Refusal("migrate-incoming", json::Dump({{"uri", "unix:" + path}}));
  };
  EXPECT_EQ(refusal("/s/es/move/m.sock"), "");
  // "/s/es/moved/m" shares the directory's text but is a sibling, and the directory itself is no
  // place for a socket. The explicit length of 15 keeps the NUL and the "x" after the 13
  // characters of "/s/es/move/..", which a plain literal would lose.
  for (const std::string& path : std::vector<std::string>{
           "", "/s/es/qmp.sock", "/s/es/console.log", "/s/es/move", "/s/es/move/", "/s/es/moved/m",
           "/s/es/move/../qmp.sock", "/s/es/move//m", "s/es/move/m",
           std::string("/s/es/move/..\0x", 15)}) {
    EXPECT_EQ(refusal(path), Outside(path));
  }
}

TEST(MoveGate, AcceptsOnlyPlainUnixAddressesForNBD) {
  const std::string not_unix = "an NBD server listens on a unix socket";
  // The path may stand beside the type or inside data, but not in both: the case with "/etc/x" is
  // refused although the inner path is a good one. Each address is inserted as raw JSON, which
  // allows the bare string at the end.
  const Case cases[] = {
      {R"({"type":"unix","path":"/s/es/move/n"})", ""},
      {R"({"type":"unix","data":{"path":"/s/es/move/n"}})", ""},
      {R"({"type":"unix"})", Outside("")},
      {R"({"type":"unix","data":{"path":"/s/es/qmp.sock"}})", Outside("/s/es/qmp.sock")},
      {R"({"type":"unix","path":"/s/es/move/n","abstract":true})", not_unix},
      {R"({"type":"unix","data":{"path":"/s/es/move/n","abstract":true}})", not_unix},
      {R"({"type":"unix","path":"/etc/x","data":{"path":"/s/es/move/n"}})", not_unix},
      {R"({"type":"inet","path":"/s/es/move/n"})", not_unix},
      {R"("unix")", not_unix},
  };
  for (const auto& [address, refusal] : cases) {
    EXPECT_EQ(Refusal("nbd-server-start", R"({"addr":)" + address + "}"), refusal) << address;
  }
}

TEST(MoveGate, ChecksTheDecodedSocketOfAMirror) {
  const std::string not_nbd = "a disk is mirrored to an NBD export on a unix socket";
  // The second target mixes upper case, another parameter, escapes in both cases and a fragment,
  // and still decodes to "/s/es/move/n". Of two sockets the bad one decides, even with its name
  // escaped. Escapes cut short after one digit or none make the whole URL unreadable, so the
  // reason is the general one and not a path.
  const Case cases[] = {
      {"nbd+unix:///disk?socket=/s/es/move/n", ""},
      {"NBD+UNIX:///disk?x=1&socket=%2Fs%2fes%2Fmove%2Fn#/../..", ""},
      {"nbd+unix:///disk?socket=/s/es/move/%2e%2e/qmp.sock", Outside("/s/es/move/../qmp.sock")},
      {"nbd+unix:///disk?socket=/s/es/move/n&%73ocket=/run/x", Outside("/run/x")},
      {"nbd+unix:///disk", Outside("")},
      {"nbd+unix:///disk?socket=/s/es/move/%2", not_nbd},
      {"nbd+unix:///disk?socket=/s/es/move/%", not_nbd},
      {"nbd://host/disk?socket=/s/es/move/n", not_nbd},
      {"/s/es/move/file", not_nbd},
  };
  for (const auto& [target, refusal] : cases) {
    // The mode is the accepted one throughout, so that the target alone decides the outcome.
    EXPECT_EQ(Refusal("drive-mirror", json::Dump({{"target", target}, {"mode", "existing"}})),
              refusal)
        << target;
  }
}

}  // namespace
}  // namespace tormel::runtime
