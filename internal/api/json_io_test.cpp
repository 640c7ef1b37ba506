/*
 * Checks the JSON helpers first on their own, with a Recorder in place of a connection, and then
 * through a whole Server. The plain tests cover the error table, strict decoding, id claims and
 * audit names. The ApiStoreTest cases share a fixture with a real database file, a captured log
 * and a server built without engines, so they show which guard or handler answered. Some of them
 * close the database midway to provoke failures.
 */
#include "internal/api/json_io.h"

#include <regex>

#include "internal/api/server.h"
#include "internal/http/recorder.h"
#include "internal/runtime/engines.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/move_gate.h"
#include "internal/runtime/process_identity.h"
#include "internal/runtime/volumes.h"
#include "internal/store/definition_store.h"
#include "internal/store/node_store.h"
#include "internal/store/open.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/lock.h"
#include "pkg/base/text.h"
#include "pkg/extension/callers.h"
#include "test/support/captured_log.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using test::FailsAs;
using test::FailsWith;
using test::Must;

// Goes through OrNil, as ClaimID does, so the tests meet the error in the form that production
// code returns.
Error Invalid(std::vector<domain::Problem> problems) {
  domain::ValidationError invalid{std::move(problems)};
  return invalid.OrNil().error();
}

TEST(JSONIOTest, ErrorMappingTakesTheFirstClassInOrder) {
  // Several cases hold two classes, to pin the order: conflict around not found answers 404,
  // because the row for not found stands first.
  struct Case {
    Error error;
    int status;
    std::string code;
  } cases[] = {
      {Errorf("{}: {}", domain::ErrLocked, Invalid({{"a", "b"}})), 409, "locked"},
      {Errorf("creating x: {}", Invalid({{"a", "b"}})), 400, "invalid"},
      {Errorf("{}: {}", extension::ErrUnsupported, store::ErrNotFound), 422, "unsupported"},
      {Errorf("{}: Node n is on another host", ErrNotLocal), 409, "node_not_local"},
      {Errorf("{}: {}", store::ErrConflict, store::ErrNotFound), 404, "not_found"},
      {Error(store::ErrAlreadyActive), 409, "already_active"},
      {Error(store::ErrConflict), 409, "conflict"},
      {Error(runtime::ErrNeedsConfirmation), 428, "confirmation_required"},
      {Error(runtime::ErrNotActive), 409, "not_active"},
      {Error(runtime::ErrNotAMoveOrder), 400, "refused"},
      {Error(runtime::ErrNoRoom), 507, "no_space"},
      {Error(runtime::ErrVolumeAttached), 409, "in_use"},
      {Error(runtime::ErrVolumeAttachedActive), 409, "in_use"},
      {Error(runtime::ErrVolumeExists), 409, "exists"},
      {Error(runtime::ErrConsoleEndpointInUse), 409, "endpoint_in_use"},
      {Error(runtime::ErrNotOwned), 409, "not_owned"},
      {Error("disk on fire"), 500, "internal"},
  };
  for (const Case& c : cases) {
    http::Recorder response;
    // The extra Wrap shows that the classes are found beneath added context, and that the context
    // appears in the message.
    WriteDomainError(response, c.error.Wrap("doing it"));
    EXPECT_EQ(response.status(), c.status) << c.error;
    EXPECT_THAT(response.body(), HasSubstr("\"code\":\"" + c.code + "\"")) << c.error;
    // A validation error is left out because its message is replaced by a fixed sentence.
    if (c.code != "invalid") {
      EXPECT_THAT(response.body(), HasSubstr("\"message\":\"doing it: " + c.error.message()));
    }
  }
}

TEST(JSONIOTest, ProblemsComeSortedByFieldThenMessage) {
  http::Recorder response;
  // Given out of order on both keys: the field decides first, and the two problems of "a" are then
  // ordered by message.
  WriteDomainError(response, Invalid({{"b", "x"}, {"a", "z"}, {"a", "y"}}));
  EXPECT_EQ(response.body(),
            R"({"code":"invalid","message":"the definition is not valid","problems":[)"
            R"({"field":"a","message":"y"},{"field":"a","message":"z"},{"field":"b","message":"x"}]})"
            "\n");
}

TEST(JSONIOTest, WriteJSONEscapesMarkupAndSendsNoBodyWithoutAValue) {
  http::Recorder escaped;
  WriteJSON(escaped, 200, std::map<std::string, std::string>{{"z", "<b>&"}, {"a", "1"}});
  EXPECT_EQ(escaped.body(), "{\"a\":\"1\",\"z\":\"\\u003cb\\u003e\\u0026\"}\n");
  EXPECT_EQ(escaped.sent_header().Get("Content-Type"), "application/json");
  http::Recorder empty;
  // The overload without a value sends the header alone, which suits a 204.
  WriteJSON(empty, 204);
  EXPECT_EQ(empty.status(), 204);
  EXPECT_EQ(empty.sent_header().Get("Content-Type"), "application/json");
  EXPECT_EQ(empty.body(), "");
}

// Its sorted keys, "devno, kind", are what the nested cases below expect after "accepted here".
struct Device {
  std::string Kind;
  std::string Devno;
  void Describe(json::Form& form) {
    form.Field("kind", Kind);
    form.OmitEmpty("devno", Devno);
  }
};

// One member for each kind of nesting the decoder meets: a list, a map and an optional record.
// FoldKeys and Search enter the list and the record but not the map, so an unknown member inside
// "named" is reported without a place.
struct Body {
  std::string Name;
  std::vector<Device> Devices;
  std::map<std::string, Device> Named;
  std::optional<Device> Main;
  void Describe(json::Form& form) {
    form.Field("name", Name);
    form.OmitEmpty("devices", Devices);
    form.OmitEmpty("named", Named);
    form.OmitEmpty("main", Main);
  }
};

TEST(JSONIOTest, DecodeReadsOneStrictValue) {
  // The oversized case puts 11 characters of JSON around 1,048,576 letters, just over the limit of
  // 1 MiB. In the case with both "name" and "NAME", the exact key blocks the folding, so the other
  // spelling is refused.
  struct Case {
    std::string body;
    std::string error;  // Empty when it decodes; else a regular expression for the message.
    std::string name = "";
  } cases[] = {
      {R"({"name":"a"})", "", "a"},
      {R"({"name":"a"} and then some text)", "", "a"},
      {R"({"NAME":"b"})", "", "b"},
      {R"({"name":"exact","NAME":"other"})", ".*unknown field \"NAME\"; accepted here: devices, main, name, named"},
      {R"({"Devices":[{"KIND":"x"}],"name":"c"})", "", "c"},
      {R"({"name":"a","bogus":1})", ".*unknown field \"bogus\"; accepted here: devices, main, name, named"},
      {R"({"devices":[{"kind":"x"},{"kind":"y","bogus":1}]})",
       ".*unknown field \"bogus\" in devices\\[\\]; accepted here: devno, kind"},
      {R"({"main":{"bogus":1}})", ".*unknown field \"bogus\" in main; accepted here: devno, kind"},
      {R"({"named":{"a":{"bogus":1}}})", ".*unknown field \"bogus\""},
      {R"({"Devices":[{"bogus":1}]})", ".*unknown field \"bogus\""},
      {R"({"name":"a","bogus":1} trailing)", ".*unknown field \"bogus\""},
      {"", ".+"},
      {"[1]", ".+"},
      {R"({"name":7})", ".+"},
      {R"({"name":")" + std::string(1 << 20, 'x') + R"("})", ".*request body too large.*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    http::Request request("POST", "/x");
    request.SetBody(c.body);
    http::Recorder response;
    Body body;
    const bool decoded = Decode(response, request, body);
    EXPECT_EQ(decoded, c.error.empty());
    if (decoded) {
      EXPECT_EQ(body.Name, c.name);
      // Status 0 means that nothing was written: on success the answer is left to the handler.
      EXPECT_EQ(response.status(), 0);
      continue;
    }
    EXPECT_EQ(response.status(), 400);
    // Reading the answer back through APIError also shows that the body is valid JSON.
    const auto error = json::Decode<APIError>(response.body());
    ASSERT_OK(error);
    EXPECT_EQ(error->Code, "malformed");
    EXPECT_THAT(error->Message, MatchesRegex(c.error));
    // Where no place is found the text ends with the member's name.
    if (c.error == ".*unknown field \"bogus\"") {
      EXPECT_THAT(error->Message, Not(HasSubstr("accepted here")));
    }
  }
}

TEST(JSONIOTest, ClaimID) {
  // The three answers a lookup can give: no such object, an existing object, and a failure of the
  // store.
  const auto free = [](const std::string&) -> Status { return store::ErrNotFound; };
  const auto taken = [](const std::string&) -> Status { return {}; };
  const auto broken = [](const std::string&) -> Status { return Error("database gone"); };
  // 64 characters, one more than allowed. The other bad ids are too short, start with a digit, or
  // contain a capital or an underscore.
  const std::string too_long = "a" + std::string(63, 'b');
  for (std::string_view bad : {std::string_view("ab"), std::string_view("1abc"),
                               std::string_view("Abc"), std::string_view("a_bc"),
                               std::string_view(too_long)}) {
    // The lookup would report the id as free, so the refusal can come only from the pattern.
    Result<std::string> claimed = ClaimID(bad, "part", free);
    ASSERT_FALSE(claimed.ok()) << bad;
    const auto* invalid = claimed.error().As<domain::ValidationError>();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(invalid->Problems,
              (std::vector<domain::Problem>{
                  {"id", "must be a lowercase identifier of 3 to 63 letters, digits and hyphens"}}));
  }
  EXPECT_EQ(Must(ClaimID("abc", "part", free)), "abc");
  // Exactly 63 characters, the upper bound; hyphens may also end an id.
  EXPECT_EQ(Must(ClaimID("a" + std::string(62, '-'), "part", free)), "a" + std::string(62, '-'));
  EXPECT_THAT(ClaimID("abc", "part", taken), FailsWith("conflict: abc already exists"));
  EXPECT_THAT(ClaimID("abc", "part", taken), FailsAs(store::ErrConflict));
  EXPECT_THAT(ClaimID("abc", "part", broken), FailsWith("database gone"));
  // These two lookups would fail a requested id. Success here shows that a generated id is not
  // looked up.
  EXPECT_THAT(Must(ClaimID("", "qnod", taken)), MatchesRegex("qnod-[0-9a-f]{16}"));
  EXPECT_THAT(Must(ClaimID("", "part", broken)), MatchesRegex("part-[0-9a-f]{16}"));
}

TEST(JSONIOTest, AuditNames) {
  // The 63 letters with a two-byte character give 65 bytes, since a character begun below the
  // limit is kept whole, and "yz" is dropped. Each byte of an overlong or cut-off sequence becomes
  // its own replacement character. The split literals end a hex escape before "byte", whose "b"
  // would otherwise be read as another hex digit.
  struct Case {
    std::string name;
    std::string safe;
  } cases[] = {
      {"alice", "alice"},
      {"a\tb\nc\x7f", "a?b?c?"},
      {std::string(100, 'x'), std::string(64, 'x')},
      {std::string(63, 'x') + "\xc3\xa9" + "yz", std::string(63, 'x') + "\xc3\xa9"},
      {"bad\xff" "byte", "bad\xef\xbf\xbd" "byte"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(AuditName(c.name), c.safe) << Quote(c.name);
}

TEST(JSONIOTest, ActorAndHost) {
  http::Request request("GET", "/");
  request.SetPeer("192.0.2.7:5555");
  EXPECT_EQ(ActorOf(request), "anonymous@192.0.2.7");
  request.SetPeer("[2001:db8::1]:5555");
  EXPECT_EQ(ActorOf(request), "anonymous@2001:db8::1");
  // A peer without a port is used as it stands.
  request.SetPeer("unix");
  EXPECT_EQ(ActorOf(request), "anonymous@unix");
  // An actor stored in the context wins over the peer address.
  request.SetContext(Context().WithValue(extension::RequestIdentity{"alice", "alice@192.0.2.7"}));
  EXPECT_EQ(ActorOf(request), "alice@192.0.2.7");
}

// The state database on a real file.
class ApiStoreTest : public ::testing::Test {
 protected:
  void PutNode(domain::Node node) { Must(nodes.PutNode(ctx, node)); }
  // The table name is pasted into the SQL text, so pass only fixed names.
  int64_t Count(std::string_view table) {
    return Must(database->Get<int64_t>(ctx, fmt::format("SELECT count(*) FROM {}", table), {}));
  }

  std::unique_ptr<Server> MakeServer() {
    Config config;
    config.Log = log.logger();
    // The server gets a bare pointer to the database, which the fixture must keep alive. The null
    // second argument leaves it without engines, which explains the 500 and 501 answers expected
    // below.
    return Must(Server::New(database.get(), nullptr, config));
  }
  http::Recorder Call(Server& server, std::string method, std::string target) {
    http::Request request(std::move(method), std::move(target));
    request.headers().Set("Host", "127.0.0.1:8676");
    http::Recorder response;
    // Calls the server's handler directly, so the request passes through its routing and guards
    // without a socket.
    server.Handler()(response, request);
    return response;
  }
  test::CapturedLog log;
  Context ctx;
  test::TempDir dir;
  // The order of these members matters: the database needs the context and the directory, and the
  // stores need the database. Destruction runs in reverse, so the database goes before the
  // directory that holds its file.
  std::unique_ptr<store::Database> database = Must(store::Open(ctx, dir.Path("state.db")));
  store::NodeStore nodes{*database};
  store::DefinitionStore definitions{*database};
  store::AuditLog audit{*database};
};

TEST_F(ApiStoreTest, HealthReportsTheSchema) {
  std::unique_ptr<Server> server = MakeServer();
  http::Recorder response = Call(*server, "GET", "/api/v1/health");
  EXPECT_EQ(response.status(), 200);
  // Doubled braces are literal ones for fmt. The schema version is read from the database, so a
  // new migration does not break this test.
  EXPECT_EQ(response.body(), fmt::format(R"({{"api_version":"v1","product":"TORMEL",)"
                                         R"("schema_version":{},"status":"ok","version":"v0.1.0"}})"
                                         "\n",
                                         Must(database->Version(ctx))));
  http::Recorder capabilities = Call(*server, "GET", "/api/v1/capabilities");
  EXPECT_EQ(capabilities.status(), 200);
  EXPECT_THAT(capabilities.body(),
              HasSubstr(R"({"product":"TORMEL","version":"v0.1.0","node_kinds":[)"));
  // Sorted by architecture.
  EXPECT_LT(capabilities.body().find(R"({"architecture":"s370")"),
            capabilities.body().find(R"({"architecture":"s390x")"));
  // With the database closed the same route must answer 500, which shows that health really
  // queries it.
  ASSERT_OK(database->Close());
  http::Recorder failed = Call(*server, "GET", "/api/v1/health");
  EXPECT_EQ(failed.status(), 500);
  EXPECT_THAT(failed.body(), HasSubstr("\"code\":\"internal\""));
}

TEST_F(ApiStoreTest, AnAuditFailureIsLoggedAndNothingMore) {
  Auditor auditor(&audit, log.logger());
  auditor.Audit(ctx, "alice@h", "login", "alice", store::kOutcomeSuccess, "");
  EXPECT_EQ(Count("audit_events"), 1);
  ASSERT_OK(database->Close());
  // The call returns nothing, so the log line is the only trace of the failure.
  auditor.AuditKind(ctx, "alice@h", "logout", "session", "alice", store::kOutcomeSuccess, "");
  EXPECT_THAT(log.text(), HasSubstr("level=ERROR msg=\"writing the audit log\" action=logout error="));
}

TEST_F(ApiStoreTest, GuardsKeepHostWorkOnTheLocalNode) {
  domain::Node local = test::ValidNode();
  PutNode(local);
  // Two nodes, one local and one remote, let the same route be tried on either side of the guard.
  PutNode({.ID = "qnod-00000000000000ff", .Name = "far", .Kind = domain::kNodeRemote});
  domain::ExecutionSpace here = test::ValidS390XSpace();
  Must(definitions.PutExecutionSpace(ctx, here));
  domain::ExecutionSpace there = test::ValidS370Space();
  // Moves the second space to the remote node, while the first stays where its fixture put it.
  there.NodeID = "qnod-00000000000000ff";
  Must(definitions.PutExecutionSpace(ctx, there));
  std::unique_ptr<Server> server = MakeServer();

  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string code;
  } cases[] = {
      // 500: the guard let the request through to the handler, which finds no manager here.
      {"GET", "/api/v1/nodes/" + local.ID + "/status", 500, "internal"},
      {"GET", "/api/v1/nodes/qnod-00000000000000ff/status", 409, "node_not_local"},
      {"GET", "/api/v1/nodes/qnod-0000000000000abc/status", 404, "not_found"},
      {"GET", "/api/v1/execution-spaces/" + here.ID + "/console", 501, "not_implemented"},
      {"GET", "/api/v1/execution-spaces/" + there.ID + "/console", 409, "node_not_local"},
      {"GET", "/api/v1/execution-spaces/nobody/console", 404, "not_found"},
      {"GET", "/api/v1/execution-spaces/" + there.ID, 409, "node_not_local"},
      // Unguarded: the handler itself answers, here that the server runs no engines.
      {"PUT", "/api/v1/execution-spaces/" + there.ID, 500, "internal"},
      {"DELETE", "/api/v1/execution-spaces/" + there.ID, 500, "internal"},
  };
  for (const Case& c : cases) {
    http::Recorder response = Call(*server, c.method, c.target);
    EXPECT_EQ(response.status(), c.status) << c.method << " " << c.target << response.body();
    EXPECT_THAT(response.body(), HasSubstr("\"code\":\"" + c.code + "\"")) << c.target;
    if (c.code == "node_not_local") {
      // The class text comes first, then the node by its name, "far", and not by its id.
      EXPECT_THAT(response.body(), HasSubstr("the operation acts on this host: Node far is on "
                                             "another host"));
    }
  }
}

}  // namespace
}  // namespace tormel::api
