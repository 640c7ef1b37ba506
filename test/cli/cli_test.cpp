// The program as an operator runs it, against a recording server on a loopback port.

#include <chrono>
#include <optional>

#include "cmd/tormel/cli.h"
#include "pkg/base/process.h"
#include "test/cli/recorder.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::cli::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::tormel::test::BuiltProgram;
using ::tormel::test::Must;
using ::tormel::test::Patiently;
using ::tormel::test::RunTool;
using ::tormel::test::TempDir;

// Runs the built program as a child process with the input on its standard input. A nonzero exit
// is not a failure here: it comes back in status.code for the test to judge, and Must steps in
// when the program could not be run at all.
CommandOutput Tormel(std::vector<std::string> args, std::vector<std::string> env = {},
                     std::string_view input = {}) {
  Command command;
  command.argv = {BuiltProgram("tormel")};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.env.insert(command.env.end(), env.begin(), env.end());
  return Must(RunCommand(Patiently(), command, input));
}

struct GrammarCase {
  std::vector<std::string> args;
  int code;
  std::string err;  // The start of standard error.
};

// Every row is wrong usage or a request for help, so one server is shared and must have seen
// nothing by the end.
TEST(GrammarTest, ExitsAndComplainsAsDocumented) {
  Recorder server;
  const std::string verbs =
      "audit, clone, command-line, console, create, deactivate, delete, force-stop, list, load, "
      "reset, show, start, stop, suggested, validate";
  // Exit code 2 marks a missing command or an unknown flag, 1 a command that is wrong or
  // incomplete, and 0 a request for help. Messages use the name of the command a verb leads to:
  // "execution-space start" complains as activate, and "node show" as system. An empty id counts
  // as a missing one.
  const std::vector<GrammarCase> cases = {
      {{}, 2, "tormel - TORMEL command line client\n\nUsage:\n"},
      {{"-h"}, 0, "tormel - TORMEL command line client\n"},
      {{"-help"}, 0, "tormel - TORMEL command line client\n"},
      {{"-nosuch", "health"}, 2, "flag provided but not defined: -nosuch\ntormel - TORMEL"},
      {{"node"}, 1, "tormel: node requires a verb; try: create, list, show, status\n"},
      {{"volume"}, 1, "tormel: volume requires a verb; try: convert, info\n"},
      {{"execution-space", "start"}, 1, "tormel: activate requires an Execution Space id\n"},
      {{"execution-space", "fly"}, 1,
       "tormel: unknown execution-space verb \"fly\"; try: " + verbs + "\n"},
      {{"fly"}, 1, "tormel: unknown command \"fly\"; run with -h for usage\n"},
      {{"activate"}, 1, "tormel: activate requires an Execution Space id\n"},
      {{"execution-space-create", "n1"}, 1,
       "tormel: execution-space-create requires a system id and a JSON file\n"},
      {{"volume", "convert", "a"}, 1,
       "tormel: volume-convert requires the image to convert and the name to give the result\n"},
      {{"node", "show"}, 1, "tormel: system requires a system id\n"},
      {{"execution-space", "suggested"}, 1, "tormel: execution-space-suggested requires a node id\n"},
      // A switch word is never taken for the id.
      {{"force-stop", "--force"}, 1, "tormel: force-stop requires an Execution Space id\n"},
      {{"execution-space", "show", ""}, 1, "tormel: execution-space requires an Execution Space id\n"},
  };
  for (const GrammarCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The flags go before the command. With the empty row, just -api and its value are passed, so
    // the program still has no command and shows its usage.
    std::vector<std::string> args = {"-api", server.Url()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandOutput result = Tormel(args);
    EXPECT_EQ(result.status.code, c.code);
    // A prefix is enough because the usage text goes on. The complaints about commands include
    // their final newline, so their whole first line is fixed.
    EXPECT_THAT(result.err, StartsWith(c.err));
    // Even help that was asked for goes to standard error, which keeps standard output for
    // replies.
    EXPECT_THAT(result.out, IsEmpty());
  }
  EXPECT_THAT(server.Requests(), IsEmpty());
}

TEST(GrammarTest, UsageEndsWithTheFlagList) {
  const CommandOutput result = Tormel({"-h"}, {"TORMEL_TOKEN=secret-token"});
  const size_t flags = result.err.find("\nFlags:\n  -api <url>     TORMEL API base URL (env TORMEL_API)\n"
                                       "  -token <tok>   bearer token       (env TORMEL_TOKEN)\n");
  // Must be fatal: npos is the largest size_t, so the comparison below could not hold after a
  // failed search.
  ASSERT_NE(flags, std::string::npos) << result.err;
  EXPECT_GT(result.err.find("-api string"), flags);
  EXPECT_THAT(result.err, HasSubstr("set TORMEL_TOKEN instead"));
  EXPECT_THAT(result.err, HasSubstr("-ca <file>"));
  // The usage must not show a token taken from the environment.
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("secret-token")));
}

// An absent body differs from an empty object: {} in the last column means that no body and no
// Content-Type are sent, while "{}" is a body of two bytes.
struct ShapeCase {
  std::vector<std::string> args;
  std::string method;
  std::string target;
  std::optional<std::string> body;
};

// Members are initialised in the order they are declared, and file_ is written from dir_ and
// definition_, so it has to stay below both.
class RequestTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // The line break, the indentation and the trailing zero of 1.50 would not survive parsing and
  // printing again, so a match on the body shows that the file is sent byte for byte.
  const std::string definition_ = "{\"name\": \"x\",\n  \"n\": 1.50}\n";
  const std::string file_ = dir_.Write("def.json", definition_);
  Recorder server_;

  // Throws since a fatal assertion can't be used in a function that returns a value; the test
  // framework reports the exception as a failure of the test.
  Recorded Only() {
    const std::vector<Recorded> requests = server_.Requests();
    if (requests.size() != 1) throw std::runtime_error(fmt::format("{} requests", requests.size()));
    return requests[0];
  }
};

TEST_F(RequestTest, EveryCommandSendsItsRequest) {
  const std::string& f = file_;
  const std::string force = R"({"force":true})";
  // Pairs such as "activate e1" and "execution-space start e1" must give the same request. --force
  // may stand before or after the id, and a further argument is ignored. Ids are escaped as one
  // path segment: "a/../b" becomes a%2F..%2Fb, and ".." becomes %2E%2E, since plain dots could be
  // resolved away and reach another path. Force-stop has --force in each row because without it
  // the command asks for confirmation.
  const std::vector<ShapeCase> cases = {
      {{"health"}, "GET", "/api/v1/health", {}},
      {{"node", "list"}, "GET", "/api/v1/nodes", {}},
      {{"node", "create", f}, "POST", "/api/v1/nodes", definition_},
      {{"node", "show", "n1"}, "GET", "/api/v1/nodes/n1", {}},
      {{"node", "status", "n1"}, "GET", "/api/v1/nodes/n1/status", {}},
      {{"execution-space", "list", "n1"}, "GET", "/api/v1/nodes/n1/execution-spaces", {}},
      {{"execution-space", "create", "n1", f}, "POST", "/api/v1/nodes/n1/execution-spaces",
       definition_},
      {{"execution-space", "validate", "n1", f}, "POST",
       "/api/v1/nodes/n1/execution-spaces/validate", definition_},
      {{"execution-space", "suggested", "n1"}, "GET",
       "/api/v1/nodes/n1/execution-spaces/suggested", {}},
      {{"execution-space", "clone", "e1", f}, "POST", "/api/v1/execution-spaces/e1/clone",
       definition_},
      {{"execution-space", "show", "e1"}, "GET", "/api/v1/execution-spaces/e1", {}},
      {{"execution-space", "delete", "e1"}, "DELETE", "/api/v1/execution-spaces/e1", {}},
      {{"execution-space", "command-line", "e1"}, "GET", "/api/v1/execution-spaces/e1/command-line",
       {}},
      {{"execution-space", "console", "e1"}, "GET", "/api/v1/execution-spaces/e1/console", {}},
      {{"execution-space", "audit", "e1"}, "GET", "/api/v1/execution-spaces/e1/audit", {}},
      {{"execution-space", "start", "e1"}, "POST", "/api/v1/execution-spaces/e1/activate", {}},
      {{"activate", "e1"}, "POST", "/api/v1/execution-spaces/e1/activate", {}},
      {{"execution-space", "load", "e1"}, "POST", "/api/v1/execution-spaces/e1/system-load", {}},
      {{"execution-space", "reset", "e1"}, "POST", "/api/v1/execution-spaces/e1/reset", {}},
      {{"execution-space", "stop", "e1"}, "POST", "/api/v1/execution-spaces/e1/shutdown", {}},
      {{"execution-space", "force-stop", "e1", "--force"}, "POST",
       "/api/v1/execution-spaces/e1/force-stop", force},
      {{"force-stop", "--force", "e1"}, "POST", "/api/v1/execution-spaces/e1/force-stop", force},
      {{"execution-space", "deactivate", "e1"}, "POST", "/api/v1/execution-spaces/e1/deactivate",
       "{}"},
      {{"execution-space", "deactivate", "e1", "--force"}, "POST",
       "/api/v1/execution-spaces/e1/deactivate", force},
      {{"deactivate", "--force", "e1", "ignored"}, "POST",
       "/api/v1/execution-spaces/e1/deactivate", force},
      {{"reconcile"}, "POST", "/api/v1/reconcile", "{}"},
      {{"reconcile", "--act"}, "POST", "/api/v1/reconcile", R"({"act":true})"},
      {{"execution-space", "show", "a/../b"}, "GET", "/api/v1/execution-spaces/a%2F..%2Fb", {}},
      {{"execution-space", "show", "x?y#z"}, "GET", "/api/v1/execution-spaces/x%3Fy%23z", {}},
      {{"execution-space", "show", ".."}, "GET", "/api/v1/execution-spaces/%2E%2E", {}},
      {{"node", "status", "n 1%"}, "GET", "/api/v1/nodes/n%201%25/status", {}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Each command also runs with a slash at the end of the base URL, which must not double the
    // one that starts the path.
    for (const bool slash : {false, true}) {
      // A fresh server for each run makes the count of one request belong to this command alone.
      Recorder server;
      std::vector<std::string> args = {"-api", server.Url() + (slash ? "/" : "")};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const CommandOutput result = Tormel(args);
      EXPECT_EQ(result.status.code, 0) << result.err;
      const std::vector<Recorded> requests = server.Requests();
      ASSERT_EQ(requests.size(), 1u);
      const Recorded& request = requests[0];
      EXPECT_EQ(request.method, c.method);
      EXPECT_EQ(request.target, c.target);
      EXPECT_EQ(request.body, c.body.value_or(""));
      // Content-Type goes out together with a body and not otherwise, so a plain POST such as
      // activate carries none.
      EXPECT_EQ(request.Header("content-type"),
                c.body ? std::optional<std::string>("application/json") : std::nullopt);
      EXPECT_EQ(request.Header("authorization"), std::nullopt);
      // A missing length is accepted as zero for requests without a body. With one it must be
      // exact: {"force":true} needs 14.
      EXPECT_EQ(request.Header("content-length").value_or("0"),
                std::to_string(c.body.value_or("").size()));
    }
  }
}

TEST_F(RequestTest, SendsTheTokenOnlyWhenThereIsOne) {
  // Each row holds the flags and then the environment. In the last, both give a token and the flag
  // wins: t1 is sent, not t2.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"-token", "t1"}, {}},
      {{}, {"TORMEL_TOKEN=t1"}},
      {{"-token", "t1"}, {"TORMEL_TOKEN=t2"}},
  };
  for (const auto& [flags, env] : cases) {
    Recorder server;
    std::vector<std::string> args = {"-api", server.Url()};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back("health");
    const CommandOutput result = Tormel(args, env);
    EXPECT_EQ(result.status.code, 0);
    // Loopback: no warning about an unencrypted token.
    EXPECT_THAT(result.err, IsEmpty());
    const std::vector<Recorded> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("authorization"), "Bearer t1");
  }
  // A variable that is set but empty counts as no token; otherwise a bare "Bearer " would be sent.
  // This uses the fixture's own server, which the loop above did not touch, so Only finds a single
  // request.
  EXPECT_EQ(Tormel({"-api", server_.Url(), "health"}, {"TORMEL_TOKEN="}).status.code, 0);
  EXPECT_EQ(Only().Header("authorization"), std::nullopt);
}

// The file has to be read before the request is sent, so that a mistyped path can't create
// anything on the server. The error names the file.
TEST_F(RequestTest, AnUnreadableFileFailsBeforeAnyRequest) {
  const CommandOutput result =
      Tormel({"-api", server_.Url(), "execution-space", "create", "n1", dir_.Path("missing.json")});
  EXPECT_EQ(result.status.code, 1);
  EXPECT_THAT(result.err, StartsWith("tormel: "));
  EXPECT_THAT(result.err, HasSubstr("missing.json"));
  EXPECT_THAT(server_.Requests(), IsEmpty());
}

// Output and error are compared in full, so a row also fixes which stream each part goes to.
struct PrintCase {
  int status;
  std::string reason;
  std::string body;
  std::string out;
  int code;
  std::string err;
};

TEST_F(RequestTest, PrintsRepliesAsSent) {
  const std::vector<PrintCase> cases = {
      {200, "OK",
       " {\"zeta\":1.50e+10,\"alpha\":[ ],\"mid\":{\"big\":123456789012345678901234567890,"
       "\"s\":\"\\u00e9\\\"x\\\\\",\"t\":true,\"n\":null,\"e\":{}},\"list\":[-0.0,2]}\n",
       "{\n  \"zeta\": 1.50e+10,\n  \"alpha\": [],\n  \"mid\": {\n"
       "    \"big\": 123456789012345678901234567890,\n    \"s\": \"\\u00e9\\\"x\\\\\",\n"
       "    \"t\": true,\n    \"n\": null,\n    \"e\": {}\n  },\n  \"list\": [\n    -0.0,\n"
       "    2\n  ]\n}\n",
       0, ""},
      {200, "OK", "not json {", "not json {\n", 0, ""},
      {200, "OK", "{\"a\":1} {\"b\":2}", "{\"a\":1} {\"b\":2}\n", 0, ""},
      {200, "OK", "[01]", "[01]\n", 0, ""},
      {204, "No Content", "", "", 0, ""},
      {404, "Not Found", R"({"code":"not_found","message":"no such thing"})",
       "{\n  \"code\": \"not_found\",\n  \"message\": \"no such thing\"\n}\n", 1,
       "tormel: GET /api/v1/execution-spaces/e1: 404 Not Found\n"},
      {409, "Conflict", "busy", "busy\n", 1,
       "tormel: GET /api/v1/execution-spaces/e1: 409 Conflict\n"},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.body);
    // Sets the answer for this row on the server that all rows share.
    server_.Reply(c.status, c.reason, c.body);
    const CommandOutput result = Tormel({"-api", server_.Url(), "execution-space", "show", "e1"});
    EXPECT_EQ(result.status.code, c.code);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

TEST_F(RequestTest, ATransportFailureIsTheError) {
  std::string url;
  {
    // The inner block destroys the server, so nothing should be listening on its port when the
    // command runs. The URL is kept outside to outlive it.
    Recorder gone;
    url = gone.Url();
  }
  const CommandOutput result = Tormel({"-api", url, "health"});
  EXPECT_EQ(result.status.code, 1);
  // The prefix is the one used for error statuses; the rest describes the connection failure and
  // is left open because its wording can vary.
  EXPECT_THAT(result.err, StartsWith("tormel: GET /api/v1/health: "));
}

struct ConfirmCase {
  std::string input;
  bool sent;
};

TEST_F(RequestTest, ForceStopAsksForTheId) {
  // White space around the id is ignored, including the carriage return in "\te1\r\n", but the id
  // must match in full: neither "e" nor "e1e1" will do. "e1" without a newline is refused as well,
  // so input that stops before the line is complete does not confirm.
  const std::vector<ConfirmCase> cases = {
      {"  e1  \n", true}, {"e1\n", true},  {"\te1\r\n", true}, {"e2\n", false},
      {"e1", false},      {"", false},     {"e\n", false},      {"e1e1\n", false},
  };
  for (const ConfirmCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Recorder server;
    const CommandOutput result = Tormel({"-api", server.Url(), "execution-space", "force-stop", "e1"},
                                        {}, c.input);
    // The prompt goes to standard error, so it doesn't mix with the reply when standard output is
    // redirected.
    EXPECT_THAT(result.err,
                StartsWith("Force-stopping e1 discards anything the guest has not written to "
                           "disk.\nType the Execution Space id to confirm: "));
    const std::vector<Recorded> requests = server.Requests();
    if (c.sent) {
      EXPECT_EQ(result.status.code, 0);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].target, "/api/v1/execution-spaces/e1/force-stop");
      // The confirmed request is the same as the one --force sends.
      EXPECT_EQ(requests[0].body, R"({"force":true})");
    } else {
      // Declining is reported as a failure, so a script doesn't take it for a stop that happened.
      EXPECT_EQ(result.status.code, 1);
      EXPECT_THAT(result.err, ::testing::EndsWith("tormel: cancelled\n"));
      EXPECT_THAT(requests, IsEmpty());
    }
  }
}

TEST(HttpsTest, TrustsTheCertificateGivenWithCaAndNothingElse) {
  TempDir dir;
  const std::string certificate = dir.Path("cert.pem");
  const std::string key = dir.Path("key.pem");
  // Makes a self-signed certificate. The address has to be in subjectAltName, because that is
  // where clients look for the host they connected to, and -nodes leaves the key without a
  // passphrase so the server can load it unattended.
  RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
           "-nodes", "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1",
           "-addext", "subjectAltName=IP:127.0.0.1"});
  Recorder server(Recorder::Tls{certificate, key});

  // Without -ca the certificate is unknown, and the command must give up during the handshake. No
  // request arrives, so the token was not handed over either.
  const CommandOutput refused = Tormel({"-api", server.Url(), "node", "list"}, {"TORMEL_TOKEN=t"});
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_THAT(refused.err, StartsWith("tormel: GET /api/v1/nodes: "));
  EXPECT_THAT(server.Requests(), IsEmpty());

  server.Reply(200, "OK", R"({"ok":true})");
  // Same server, same certificate and same token; -ca is the one difference, so it accounts for
  // the success.
  const CommandOutput trusted =
      Tormel({"-api", server.Url(), "-ca", certificate, "node", "list"}, {"TORMEL_TOKEN=t"});
  EXPECT_EQ(trusted.status.code, 0) << trusted.err;
  EXPECT_EQ(trusted.out, "{\n  \"ok\": true\n}\n");
  const std::vector<Recorded> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/nodes");
  EXPECT_EQ(requests[0].Header("authorization"), "Bearer t");
}

TEST(WatchTest, PrintsTheDataOfEachEvent) {
  Recorder server;
  // The pieces are cut to cross line ends: "data: two" gets its newline from the next piece.
  // Comments and the event, id and retry fields are dropped, and \r\n ends a line as \n does.
  server.Stream({{0ms, ": keep-alive\n\n"},
                 {10ms, "event: change\ndata: {\"id\":\"e1\",\"state\":\"running\"}\n\n"},
                 {10ms, "data: one\r\ndata: two"},
                 {10ms, "\n\nid: 3\ndata: \nretry: 5\n"}});
  const CommandOutput result = Tormel({"-api", server.Url(), "watch"});
  EXPECT_EQ(result.status.code, 0) << result.err;
  // Each data line becomes one line of output, so "one" and "two" are printed separately though
  // they belong to one event. The empty data line gives the blank line at the end, even though no
  // empty line closes its event.
  EXPECT_EQ(result.out, "{\"id\":\"e1\",\"state\":\"running\"}\none\ntwo\n\n");
  const std::vector<Recorded> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/v1/events");
}

// Unlike other commands, watch leaves out the body of a refusal, so a reader of its output sees
// event data and nothing else.
TEST(WatchTest, FailsOnARefusalWithoutItsBody) {
  Recorder server;
  server.Reply(403, "Forbidden", R"({"code":"forbidden"})");
  const CommandOutput result = Tormel({"-api", server.Url(), "watch"});
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tormel: GET /api/v1/events: 403 Forbidden\n");
}

TEST(WatchTest, ADaemonThatDiesMidStreamIsAnError) {
  Recorder server;
  // The stream breaks off without its proper end, and "data: half" has no newline yet. The partial
  // line must not be printed, and the exit code must differ from that of a stream that finished.
  server.Stream({{0ms, "data: before\n\n"}, {50ms, "data: half"}}, /*finish=*/false);
  const CommandOutput result = Tormel({"-api", server.Url(), "watch"});
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.out, "before\n");
  EXPECT_THAT(result.err, StartsWith("tormel: GET /api/v1/events: "));
}

TEST(WatchTest, ALineOver64KiBIsAnError) {
  Recorder server;
  // The long line has 6 + 70 * 1024 = 71686 characters before its newline, over the limit of
  // 65536. The line before it is complete and must still be printed.
  server.Stream({{0ms, "data: short\n"}, {0ms, "data: " + std::string(70 * 1024, 'x') + "\n"}});
  const CommandOutput result = Tormel({"-api", server.Url(), "watch"});
  EXPECT_EQ(result.status.code, 1);
  EXPECT_EQ(result.out, "short\n");
  EXPECT_THAT(result.err, HasSubstr("longer than 64 KiB"));
}

// In the program itself, with the limits shortened.
TEST(WatchTest, OutlivesTheRequestLimitWhileKeepAlivesArrive) {
  Recorder server;
  std::vector<Piece> pieces;
  // Eight gaps of 400 ms add up to 3.2 s, well past the request limit of 1 s, while each gap stays
  // far below the idle limit of 2 s. If keep-alives did not restart the idle time, the command
  // would end before "late" arrives.
  for (int i = 0; i < 8; ++i) pieces.push_back({400ms, ": keep-alive\n\n"});
  pieces.push_back({0ms, "data: late\n\n"});
  server.Stream(pieces);
  const Limits limits{.request = 1s, .connect = 5s, .idle = 2s};
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStdout();
  // Called directly because the limits are an argument of Main and the tests that start the
  // program don't pass any.
  const int code = Main({"-api", server.Url(), "watch"}, limits);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "late\n");
  // Shows that the command really waited through the keep-alives; 3 s leaves a little slack below
  // the 3.2 s.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);

  // Ordinary requests keep the overall limit.
  server.Stream({{3s, "data: slow\n\n"}});
  // The reply takes 3 s against a request limit of 1 s, so health has to fail where watch went on.
  EXPECT_EQ(Main({"-api", server.Url(), "health"}, limits), 1);
}

// The counterpart of the test above: with no keep-alives, a silent connection must end the command
// instead of holding it open for good.
TEST(WatchTest, EndsWhenNothingArrivesForTheIdleTime) {
  Recorder server;
  server.Stream({{0ms, "data: first\n\n"}, {20s, "data: never\n\n"}});
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStdout();
  const int code = Main({"-api", server.Url(), "watch"}, {.request = 1s, .connect = 5s, .idle = 2s});
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Silence is an error and not a normal end, even though an event had already been printed.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "first\n");
  // The next event would come after 20 s and the idle limit is 2 s, so ending within 10 s means
  // that the limit stopped it, with room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace tormel::cli::test
