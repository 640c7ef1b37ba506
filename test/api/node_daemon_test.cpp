// The Node endpoints of the real tormeld, as curl sees them: the Node the daemon registered at its
// start, and power requests wired to a sign-in service that is not there.

#include <signal.h>

#include "pkg/base/json.h"
#include "pkg/base/path.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel {
namespace {

using test::Must;
using ::testing::HasSubstr;

struct Answer {
  int status = 0;
  json::Value body;
};

class NodeDaemonTest : public ::testing::Test {
 protected:
  Command Daemon(std::vector<std::string> flags) const {
    Command command;
    command.argv = {test::BuiltProgram("tormeld"), "-state-dir", state};
    command.argv.insert(command.argv.end(), flags.begin(), flags.end());
    command.env = {"LANG=C", "HOME=" + dir.Path("home")};
    return command;
  }

  Answer Curl(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& token = "") const {
    std::vector<std::string> argv = {"curl", "-sS", "-X", method, "-w", "\n%{http_code}"};
    if (!body.empty())
      argv.insert(argv.end(), {"-H", "Content-Type: application/json", "-d", body});
    if (!token.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token});
    argv.push_back(fmt::format("http://127.0.0.1:{}{}", port.number(), path));
    const CommandOutput out = Must(RunCommand(test::Patiently(), test::ToolCommand(argv)));
    EXPECT_TRUE(out.status.success()) << out.err;
    const size_t last = out.out.rfind('\n');
    Answer answer;
    answer.status = std::stoi(out.out.substr(last + 1));
    if (last > 0) answer.body = json::Parse(out.out.substr(0, last)).value_or(json::Value());
    return answer;
  }

  test::TempDir dir;
  const std::string state = dir.Path("state");
  test::LoopbackPort port;
};

TEST_F(NodeDaemonTest, TheLocalNodeOverHTTP) {
  const CommandOutput issued = Must(RunCommand(test::Patiently(), Daemon({"-new-token"})));
  ASSERT_EQ(issued.status.code, 0) << issued.err;
  const std::string token = issued.out.substr(0, issued.out.size() - 1);

  test::Background daemon(Daemon({"-listen", fmt::format("127.0.0.1:{}", port.number()), "-tormel",
                                  test::BuiltProgram("tormel-system-s390x"), "-auth-socket",
                                  dir.Path("no-authd.sock")}));
  ASSERT_TRUE(test::Eventually([&] {
    return daemon.output().find("msg=\"tormel api listening\"") != std::string::npos;
  })) << daemon.output();

  const Answer listed = Curl("GET", "/api/v1/nodes");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(listed.body["nodes"].size(), 1u) << listed.body;
  const json::Value& node = listed.body["nodes"][0];
  const std::string id = node["id"].get<std::string>();
  EXPECT_EQ(node["kind"].get<std::string>(), "local");

  // The daemon's own registration is the local Node.
  const Answer again = Curl("POST", "/api/v1/nodes", "{}");
  EXPECT_EQ(again.status, 409) << again.body;
  EXPECT_EQ(again.body["message"].get<std::string>(),
            "this host is already registered as Node " + id);
  const Answer removed = Curl("DELETE", "/api/v1/nodes/" + id);
  EXPECT_EQ(removed.status, 409) << removed.body;
  EXPECT_EQ(removed.body["code"].get<std::string>(), "local_node");

  const Answer status = Curl("GET", "/api/v1/nodes/" + id + "/status");
  EXPECT_EQ(status.status, 200) << status.body;
  EXPECT_EQ(status.body["node"]["id"].get<std::string>(), id);
  const Answer overview = Curl("GET", "/api/v1/nodes/" + id + "/overview");
  EXPECT_EQ(overview.status, 200) << overview.body;

  // Power needs somebody identified, and then a sign-in service that lets the host stop.
  EXPECT_EQ(Curl("POST", "/api/v1/nodes/" + id + "/shutdown").status, 401);
  const Answer unreachable = Curl("POST", "/api/v1/nodes/" + id + "/restart", "", token);
  EXPECT_EQ(unreachable.status, 503) << unreachable.body;
  EXPECT_THAT(unreachable.body["message"].get<std::string>(),
              HasSubstr("the authentication service is unavailable"));

  Must(daemon.process().Signal(SIGTERM));
  EXPECT_EQ(daemon.Wait().code, 0) << daemon.output();
}

}  // namespace
}  // namespace tormel
