// The program against the real tormeld on a state directory of its own, with real engines: the
// commands an operator runs, and `watch` beside them for as long as the daemon lives.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cmd/tormel/cli.h"
#include "internal/runtime/engines.h"
#include "internal/runtime/stores.h"
#include "internal/store/open.h"
#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/base/process.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::cli::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::tormel::test::BuiltProgram;
using ::tormel::test::Eventually;
using ::tormel::test::Must;
using ::tormel::test::Patiently;

// Ordinary requests get far less than `watch` lives through here.
constexpr Limits kShortened{.request = 2s, .connect = 5s, .idle = 60s};

// `tormel watch` in a child process that runs cli::Main with shortened limits, its output in files.
class Watcher {
 public:
  Watcher(const std::string& api, const std::string& token, const std::string& out,
          const std::string& err)
      : out_(out), err_(err) {
    pid_ = fork();
    if (pid_ != 0) return;
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(99);
    const int code = Main({"-api", api, "-token", token, "watch"}, kShortened);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  ~Watcher() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Whether it still runs; once it has ended, its exit status is in status().
  bool Running() {
    if (status_) return false;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }
  std::optional<int> status() const { return status_; }
  std::string Out() const { return ReadFile(out_).value_or(""); }
  std::string Err() const { return ReadFile(err_).value_or(""); }

  // The events printed so far, one parsed line each.
  std::vector<json::Value> Events() const {
    std::vector<json::Value> events;
    const std::string out = Out();
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != out.npos; start = end + 1) {
      events.push_back(json::Parse(out.substr(start, end - start)).value_or(json::Value()));
    }
    return events;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Stands between `watch` and the daemon for one connection, and notes when the daemon has begun the
// event stream. The daemon subscribes to the changes before it writes the stream's first comment,
// so once that has passed no change can slip by the watcher, however late it got to connect.
class StreamTap {
 public:
  explicit StreamTap(const ::tormel::test::LoopbackPort& daemon) : daemon_(daemon) {
    port_.Listen();
    relay_ = std::thread([this] { Relay(); });
  }
  ~StreamTap() {
    stop_.Cancel();
    relay_.join();
  }

  std::string api() const { return fmt::format("http://127.0.0.1:{}", port_.number()); }
  bool Begun() const { return begun_; }

 private:
  static constexpr std::string_view kFirstComment = ": tormel event stream";

  void Relay() {
    const Context& ctx = stop_.context();
    Result<UniqueFd> client = port_.Accept(ctx);
    if (!client.ok()) return;
    const UniqueFd server = daemon_.Connect();
    pollfd ends[] = {{.fd = client->get(), .events = POLLIN},
                     {.fd = server.get(), .events = POLLIN}};
    std::string from_daemon;
    char buffer[16384];
    while (!ctx.Done()) {
      if (poll(ends, 2, 50) < 0 && errno != EINTR) return;
      for (int from = 0; from < 2; ++from) {
        if (ends[from].revents == 0) continue;
        const ssize_t got = read(ends[from].fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (got <= 0) return;  // Either side's end closes both.
        const std::string_view data(buffer, got);
        if (!WriteAll(ctx, ends[1 - from].fd, data).ok()) return;
        if (from == 1 && !begun_) {
          from_daemon.append(data);
          begun_ = from_daemon.find(kFirstComment) != std::string::npos;
        }
      }
    }
  }

  const ::tormel::test::LoopbackPort& daemon_;
  ::tormel::test::LoopbackPort port_;
  CancelSource stop_;
  std::atomic<bool> begun_ = false;
  std::thread relay_;
};

// A daemon of its own on a loopback port, with a token to call it by.
class DaemonCLI : public ::testing::Test {
 protected:
  DaemonCLI() {
    Command issue = DaemonCommand({"-new-token"});
    const CommandOutput issued = Must(RunCommand(Patiently(), issue));
    EXPECT_EQ(issued.status.code, 0) << issued.err;
    token = issued.out.substr(0, issued.out.find('\n'));
    api = fmt::format("http://127.0.0.1:{}", port.number());
    daemon.emplace(DaemonCommand({"-listen", fmt::format("127.0.0.1:{}", port.number()), "-tormel",
                                  BuiltProgram("tormel-system-s390x"), "-default-pool",
                                  dir.Path("pool"), "-auth-socket", dir.Path("no-authd.sock")}));
    const bool serving = Eventually(
        [&] { return daemon->output().find("msg=\"tormel api listening\"") != std::string::npos; });
    EXPECT_TRUE(serving) << daemon->output();
  }

  ~DaemonCLI() override {
    daemon.reset();
    // Engines outlive their daemon; a test's must not.
    Result<std::unique_ptr<store::Database>> db = store::Open({}, dir.Path("state/state.db"));
    if (!db.ok()) return;
    const runtime::Stores stores = runtime::Stores::Over(**db);
    for (const auto& space : stores.definitions.ListAllExecutionSpaces({}).value_or({})) {
      if (const auto record = stores.runtimes.GetRuntime({}, space.ID); record.ok()) {
        if (!runtime::KillEngine(*record).ok()) ADD_FAILURE() << "engine left running";
      }
    }
  }

  Command DaemonCommand(std::vector<std::string> flags) const {
    Command command;
    command.argv = {BuiltProgram("tormeld"), "-state-dir", dir.Path("state")};
    command.argv.insert(command.argv.end(), flags.begin(), flags.end());
    command.env = {"LANG=C", "HOME=" + dir.Path("home")};
    return command;
  }

  // The real program, with the token where an operator keeps it.
  CommandOutput Tormel(std::vector<std::string> args) const {
    Command command;
    command.argv = {BuiltProgram("tormel"), "-api", api};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    command.env = {"LANG=C", "TORMEL_TOKEN=" + token};
    return Must(RunCommand(Patiently(), command));
  }
  // A command that has to succeed; its reply.
  json::Value Succeeds(std::vector<std::string> args) const {
    const CommandOutput result = Tormel(args);
    EXPECT_EQ(result.status.code, 0) << fmt::format("{}", fmt::join(args, " ")) << "\n"
                                     << result.out << result.err;
    return json::Parse(result.out).value_or(json::Value());
  }

  ::tormel::test::TempDir dir;
  ::tormel::test::LoopbackPort port;
  std::string token, api;
  std::optional<::tormel::test::Background> daemon;
};

// An Execution Space as an operator would write it for this Node: its volume made with it.
std::string Definition(const std::string& name) {
  domain::ExecutionSpace space = ::tormel::test::ValidS390XSpace();
  space.Name = name;
  space.ExecutionSpaceID = 0;
  space.MemoryInitialBytes = space.MemoryMaximumBytes = 256 * domain::kMiB;
  space.Devices[0].Pool = "local";
  space.Devices[0].Volume = name + ".ckd";
  space.Networks.clear();
  json::Value body = json::ToValue(space);
  for (const char* key : {"id", "node_id", "desired_state"}) body.erase(key);
  body["volumes"]["dasd0"] = {
      {"pool", "local"}, {"volume", name + ".ckd"}, {"create", true}, {"cylinders", 10}};
  return body.dump();
}

// A string two levels down; empty where there is none.
std::string Member(const json::Value& value, const char* outer, const char* inner) {
  if (!value.is_object() || !value.contains(outer) || !value[outer].is_object()) return "";
  return value[outer].value(inner, "");
}

TEST_F(DaemonCLI, WatchShowsTheStateChangesOfTheCommandsBesideIt) {
  const StreamTap tap(port);
  Watcher watch(tap.api(), token, dir.Path("watch.out"), dir.Path("watch.err"));
  const auto started = std::chrono::steady_clock::now();
  // A change made before the daemon has subscribed the watcher is not its to show.
  ASSERT_TRUE(Eventually([&] { return tap.Begun() || !watch.Running(); })) << watch.Err();
  ASSERT_TRUE(watch.Running()) << watch.Err();

  const json::Value nodes = Succeeds({"node", "list"});
  ASSERT_EQ(nodes["nodes"].size(), 1u) << nodes;
  const std::string node = nodes["nodes"][0]["id"].get<std::string>();
  EXPECT_EQ(nodes["nodes"][0]["kind"].get<std::string>(), "local");

  const std::string file = dir.Write("lab1.json", Definition("lab1"));
  const json::Value created = Succeeds({"execution-space", "create", node, file});
  const std::string id = created.value("id", "");
  ASSERT_FALSE(id.empty()) << created;
  EXPECT_TRUE(FileExists(dir.Path("pool/lab1.ckd")));

  // `start` answers the engine's record, the others the status with the definition.
  struct Step {
    std::string verb;
    std::string observed, desired;  // Of the reply; no desired state in a record.
  };
  const Step steps[] = {
      {"show", "inactive", "inactive"}, {"start", "paused", ""},
      {"show", "paused", "active"},     {"stop", "inactive", "active"},
      {"start", "paused", ""},          {"deactivate", "inactive", "inactive"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.verb);
    const json::Value reply = Succeeds({"execution-space", step.verb, id});
    const std::string observed = step.desired.empty() ? reply.value("observed_state", "")
                                                      : Member(reply, "runtime", "observed_state");
    EXPECT_EQ(observed, step.observed) << reply;
    if (!step.desired.empty()) {
      EXPECT_EQ(Member(reply, "execution_space", "desired_state"), step.desired) << reply;
    }
  }
  // A failing command prints the error body and its own line.
  const CommandOutput missing = Tormel({"execution-space", "show", "no/such"});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_THAT(missing.out, HasSubstr("\"code\": \"not_found\""));
  EXPECT_EQ(missing.err, "tormel: GET /api/v1/execution-spaces/no%2Fsuch: 404 Not Found\n");

  // "<observed> <desired> <reason>" of each change of the Execution Space that watch printed.
  auto seen = [&] {
    std::vector<std::string> changes;
    for (const json::Value& event : watch.Events()) {
      if (event.value("execution_space_id", "") != id) continue;
      changes.push_back(event.value("observed_state", "") + " " + event.value("desired_state", "") +
                        " " + event.value("reason", ""));
    }
    return changes;
  };
  const std::vector<std::string> expected = {"paused active activated", "inactive active shutdown",
                                             "paused active activated",
                                             "inactive inactive shutdown"};
  EXPECT_TRUE(Eventually([&] { return seen() == expected; }))
      << watch.Out() << watch.Err() << ::testing::PrintToString(seen());
  for (const json::Value& event : watch.Events()) {
    EXPECT_TRUE(event.contains("at") && event.value("node_id", "") == node) << event;
  }

  // Long past the limit of an ordinary request.
  std::this_thread::sleep_until(started + kShortened.request + 1s);
  EXPECT_TRUE(watch.Running()) << watch.Err();
}

// Apart from the test above, so that ctest runs the quiet minute beside it.
TEST_F(DaemonCLI, WatchHoldsThroughAQuietSpellAndFailsWhenTheDaemonIsKilled) {
  Watcher watch(api, token, dir.Path("watch.out"), dir.Path("watch.err"));
  // Longer than the idle limit: only the daemon's keep-alives hold the stream.
  const auto until = std::chrono::steady_clock::now() + 70s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(watch.Running()) << "ended with " << watch.status().value_or(-1) << ": "
                                 << watch.Err();
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(watch.Out(), "");

  ASSERT_OK(daemon->process().Signal(SIGKILL));
  EXPECT_TRUE(Eventually([&] { return !watch.Running(); }));
  EXPECT_EQ(watch.status(), 1);
  EXPECT_THAT(watch.Err(), StartsWith("tormel: "));
  EXPECT_EQ(watch.Out(), "");
}

}  // namespace
}  // namespace tormel::cli::test
