// The record routes of an Execution Space: audit trails, the engine's log, unit-record output and
// decks, metrics, consoles and key pairs.

#include "internal/launcher/launch_paths.h"
#include "internal/store/audit_log.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/api/api_node.h"
#include "test/api/card_guest.h"
#include "test/support/programs.h"

namespace tormel::api {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class RecordsAPI : public ::testing::Test, public APINode {
 protected:
  static std::string Path(std::string_view id, std::string_view route) {
    return fmt::format("/api/v1/execution-spaces/{}/{}", id, route);
  }
  json::Value Get(const std::string& target, int status = 200) {
    const http::Recorder answer = Call("GET", target);
    EXPECT_EQ(answer.status(), status) << target << ": " << answer.body();
    return Parse(answer);
  }
  std::string PrinterFile() {
    const std::string directory = manager->layout().ExecutionSpaceDir("es");
    Must(MakeDirs(directory));
    return launcher::S370UnitRecordFile(directory, "prt");
  }
};

TEST_F(RecordsAPI, AuditListsAreNewestFirstAndBounded) {
  Define("es");
  EXPECT_EQ(Call("GET", Path("es", "audit")).body(), "{\"events\":[]}\n");
  const store::AuditLog audit(*database);
  for (int i = 0; i < 250; ++i) {
    Must(audit.AppendAudit(ctx, {.Actor = "ann", .Action = "lock", .SubjectKind = "execution-space",
                                 .SubjectID = i % 2 ? "es" : "other", .Outcome = "success",
                                 .Detail = std::to_string(i)}));
  }
  struct Case {
    std::string query;
    size_t all;
    size_t of_es;
  };
  for (const Case& c : std::vector<Case>{{"", 200, 125},
                                         {"?limit=5000", 200, 125},
                                         {"?limit=0", 200, 125},
                                         {"?limit=x", 200, 125},
                                         {"?limit=-3", 200, 125},
                                         {"?limit=3", 3, 3},
                                         {"?limit=1000", 250, 125}}) {
    const json::Value all = Get("/api/v1/audit" + c.query)["events"];
    EXPECT_EQ(all.size(), c.all) << c.query;
    const json::Value mine = Get(Path("es", "audit") + c.query)["events"];
    EXPECT_EQ(mine.size(), c.of_es) << c.query;
    for (const json::Value& event : mine) EXPECT_EQ(event["subject_id"], "es");
  }
  const json::Value newest = Get("/api/v1/audit?limit=2")["events"];
  EXPECT_EQ(newest[0]["detail"], "249");
  EXPECT_EQ(newest[1]["detail"], "248");
  EXPECT_GT(newest[0]["id"].get<int64_t>(), newest[1]["id"].get<int64_t>());
}

TEST_F(RecordsAPI, TheLogGivesItsLastLines) {
  Define("es");
  EXPECT_EQ(Call("GET", Path("es", "log")).body(), "{\"lines\":[],\"truncated\":false}\n");
  std::string log;
  for (int i = 1; i <= 2500; ++i) log += fmt::format("line {}\n", i);
  Must(MakeDirs(manager->layout().ExecutionSpaceDir("es")));
  Must(WriteFile(manager->layout().EngineLogPath("es"), log));
  struct Case {
    std::string query;
    size_t lines;
  };
  for (const Case& c : std::vector<Case>{{"", 200},
                                         {"?lines=5", 5},
                                         {"?lines=1", 1},
                                         {"?lines=2000", 2000},
                                         {"?lines=2001", 200},
                                         {"?lines=0", 200},
                                         {"?lines=ten", 200}}) {
    const json::Value tail = Get(Path("es", "log") + c.query);
    ASSERT_EQ(tail["lines"].size(), c.lines) << c.query;
    EXPECT_EQ(tail["lines"].back(), "line 2500") << c.query;
    EXPECT_EQ(tail["truncated"], true) << c.query;
  }
}

TEST_F(RecordsAPI, PrinterOutputIsReadInWindowsOfOneMebibyte) {
  Put(CardGuest());
  std::string printed;
  for (char page = 'a'; page <= 'c'; ++page) printed += std::string(1 << 20, page);
  Must(WriteFile(PrinterFile(), printed));
  struct Case {
    std::string query;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{{"", std::string(1 << 20, 'c')},
                                         {"?offset=-1", std::string(1 << 20, 'c')},
                                         {"?offset=0", std::string(1 << 20, 'a')},
                                         {"?offset=zero", std::string(1 << 20, 'a')},
                                         {"?offset=", std::string(1 << 20, 'a')},
                                         {"?offset=3145720", std::string(8, 'c')},
                                         {"?offset=3145728", ""},
                                         {"?offset=9000000", ""}}) {
    const json::Value window = Get(Path("es", "unit-record/prt/output") + c.query);
    EXPECT_EQ(window["size"], 3145728) << c.query;
    EXPECT_EQ(window["text"].get<std::string>() == c.text, true) << c.query;
  }
}

TEST_F(RecordsAPI, EachRunOfBytesThatAreNotUTF8BecomesOneReplacementCharacter) {
  Put(CardGuest());
  const json::Value empty = Get(Path("es", "unit-record/prt/output"));
  EXPECT_EQ(empty["text"], "");
  EXPECT_EQ(empty["size"], 0);
  struct Case {
    std::string bytes;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"plain\n", "plain\n"},
           {"a\xff\xfe\xfd" "b", "a\ufffd" "b"},
           {"\xc3\x28x", "\ufffd(x"},
           {"caf\xc3\xa9 \xe2\x82", "caf\xc3\xa9 \ufffd"},
           {"\xed\xa0\x80!", "\ufffd!"},
           {"\x80" "a\x80", "\ufffd" "a\ufffd"},
           {"\xf0\x9f\x96\xa8\xf0\x9f", "\xf0\x9f\x96\xa8\ufffd"},
       }) {
    Must(WriteFile(PrinterFile(), c.bytes));
    EXPECT_EQ(Get(Path("es", "unit-record/prt/output"))["text"], c.text) << c.bytes;
  }
}

TEST_F(RecordsAPI, OnlyPrintersPunchesAndReadersAreUnitRecordDevices) {
  Put(CardGuest());
  for (const char* device : {"tape", "dasd0", "nothing", "rdr"}) {
    const json::Value refused =
        Get(Path("es", fmt::format("unit-record/{}/output", device)), 404);
    EXPECT_EQ(refused["code"], "no_such_device") << device;
    EXPECT_THAT(refused["message"].get<std::string>(), HasSubstr(device));
  }
  const http::Recorder deck =
      Call("POST", Path("es", "unit-record/tape/deck"), R"({"deck":"CARD\n"})");
  EXPECT_EQ(deck.status(), 404) << deck.body();
  EXPECT_EQ(Parse(deck)["code"], "no_such_device");
  const http::Recorder idle = Call("POST", Path("es", "unit-record/rdr/deck"), R"({"deck":"C\n"})");
  EXPECT_EQ(idle.status(), 409) << idle.body();
}

TEST_F(RecordsAPI, AGuestPrintsTheCardsOfADeck) {
  dir.Write("pool/mvsres.ckd", CardGuestVolume());
  Put(CardGuest());
  ASSERT_EQ(Call("POST", Path("es", "activate")).status(), 200);
  ASSERT_EQ(Call("POST", Path("es", "system-load")).status(), 200);

  for (const char* blank : {R"({"deck":""})", R"({"deck":" \r\n\t\n"})"}) {
    const http::Recorder refused = Call("POST", Path("es", "unit-record/rdr/deck"), blank);
    EXPECT_EQ(refused.status(), 422) << blank;
    EXPECT_EQ(Parse(refused)["code"], "empty_deck");
    EXPECT_EQ(Parse(refused)["message"], "there are no cards in the deck");
  }
  const http::Recorder sent =
      Call("POST", Path("es", "unit-record/rdr/deck"), R"({"deck":"CARD   1\r\nCARD   2"})");
  ASSERT_EQ(sent.status(), 202) << sent.body();
  EXPECT_EQ(Parse(sent)["cards"], 2);
  const std::string printed = "CARD   1\nCARD   2\n";
  EXPECT_TRUE(Eventually([&] {
    return Get(Path("es", "unit-record/prt/output"))["text"] == printed;
  }));
  EXPECT_EQ(Get(Path("es", "unit-record/prt/output?offset=0"))["text"], printed);
  const json::Value past = Get(Path("es", "unit-record/prt/output?offset=100"));
  EXPECT_EQ(past["text"], "");
  EXPECT_EQ(past["size"], printed.size());
  EXPECT_EQ(Call("POST", Path("es", "unit-record/tape/deck"), R"({"deck":"X"})").status(), 404);
  EXPECT_THAT(AuditTrail("es"), ::testing::Contains("submit-deck success: rdr, 18 bytes"));
}

TEST_F(RecordsAPI, MetricsOfAnExecutionSpaceThatNeverRan) {
  Define("es");
  const json::Value never = Get(Path("es", "metrics"));
  EXPECT_EQ(never["available"], false);
  EXPECT_EQ(never["note"], "the Execution Space has never been activated");
  EXPECT_EQ(never["uptime_seconds"], 0);
  EXPECT_EQ(never["instructions"], 0);
  Get(Path("nothing", "metrics"), 404);

  ASSERT_EQ(Call("POST", Path("es", "activate")).status(), 200);
  const json::Value running = Get(Path("es", "metrics"));
  EXPECT_EQ(running["available"], true);
  EXPECT_GT(running["host_resident_bytes"].get<uint64_t>(), 0u);
}

TEST_F(RecordsAPI, ConsolesAreDescribed) {
  Define("es");
  EXPECT_EQ(Get(Path("es", "consoles"))["consoles"][0]["status"], "inactive");
  const json::Value idle = Get(Path("es", "console"));
  EXPECT_EQ(idle["kind"], "unix");
  EXPECT_EQ(idle["protocol"], "sclp-console");
  EXPECT_EQ(idle["available"], false);
  ASSERT_EQ(Call("POST", Path("es", "activate")).status(), 200);
  const json::Value live = Get(Path("es", "console"));
  EXPECT_EQ(live["available"], true);
  EXPECT_EQ(live["path"], Record("es").ConsoleSocket);
  const json::Value listed = Get(Path("es", "consoles"))["consoles"];
  ASSERT_GE(listed.size(), 1u);
  EXPECT_EQ(listed[0]["kind"], "sclp");
  EXPECT_EQ(listed[0]["status"], "listening");
  Get(Path("nothing", "consoles"), 404);
}

TEST_F(RecordsAPI, KeyPairsCarryTheirCommentAndAreAudited) {
  test::TempDir keys;
  struct Case {
    std::string body;
    std::string comment;
  };
  for (const Case& c : std::vector<Case>{{"", "tormel"},
                                         {R"({"comment":""})", "tormel"},
                                         {R"({"comment":"ops"})", "ops"},
                                         {R"({"comment":"ann@host 2026"})", "ann@host 2026"}}) {
    const http::Recorder answer = Call("POST", "/api/v1/ssh-keys", c.body);
    ASSERT_EQ(answer.status(), 200) << answer.body();
    const json::Value pair = Parse(answer);
    const std::string line = pair["public_key"].get<std::string>();
    EXPECT_THAT(line, StartsWith("ssh-ed25519 "));
    EXPECT_THAT(line, EndsWith(" " + c.comment));
    EXPECT_THAT(pair["private_key"].get<std::string>(),
                StartsWith("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    const std::string file = keys.Write("id", pair["private_key"].get<std::string>(), 0600);
    EXPECT_EQ(std::string(Trim(RunTool({"ssh-keygen", "-y", "-f", file}))), line);
    EXPECT_THAT(RunTool({"ssh-keygen", "-l", "-f", keys.Write("id.pub", line + "\n")}),
                HasSubstr(" " + c.comment + " (ED25519)"));
    EXPECT_EQ(Must(stores.audit.ListAudit(ctx, c.comment, 1)).at(0).Action, "generate-ssh-key");
  }
  EXPECT_EQ(Must(stores.audit.ListAudit(ctx, "ops", 0)).at(0).SubjectKind, "ssh-key");
  // The audit log names a long comment by its first 64 bytes.
  const std::string long_comment(300, 'k');
  ASSERT_EQ(Call("POST", "/api/v1/ssh-keys", R"({"comment":")" + long_comment + R"("})").status(),
            200);
  EXPECT_EQ(Must(stores.audit.ListAudit(ctx, "", 1)).at(0).SubjectID, long_comment.substr(0, 64));

  for (const char* bad : {R"({"comment":"ops\nssh-rsa AAAA evil"})", R"({"comment":"a\tb"})",
                          R"({"comment":"bell\u0007"})", R"({"comment":"c1\u0085"})"}) {
    const http::Recorder refused = Call("POST", "/api/v1/ssh-keys", bad);
    EXPECT_EQ(refused.status(), 400) << bad;
    EXPECT_EQ(Parse(refused)["code"], "invalid");
    EXPECT_EQ(Parse(refused)["problems"][0]["field"], "comment");
  }
  EXPECT_EQ(Must(stores.audit.ListAudit(ctx, "", 0)).size(), 5u);
  EXPECT_EQ(Call("POST", "/api/v1/ssh-keys", R"({"comment":"x","extra":1})").status(), 400);
}

}  // namespace
}  // namespace tormel::api
