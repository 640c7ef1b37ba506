/*
 * Tests the iSCSI discovery against scripted tool answers, so that no target or network is needed.
 * A test gives ISCSILister a callable that returns prepared text; the lister turns that text into
 * LUNs, while the callable's notes show which tools were asked, with which arguments and in what
 * order. A second callable, where given, replaces the clock, so the lifetime of kept answers is
 * checked without waiting. The last test starts real processes instead, to see the environment
 * they get and the error texts that come back.
 */
#include "internal/runtime/iscsi.h"

#include <deque>

#include "pkg/base/text.h"
#include "test/support/expect.h"

namespace tormel::runtime {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kTarget[] = "iqn.2026-01.example:disks";

// With no `luns` just the Target line remains, which is how a listed target without LUNs looks.
// The text ends in a newline, so several listings can be joined into one answer.
std::string Listing(const std::string& target, const std::vector<std::string>& luns) {
  std::string text = fmt::format("Target:{} Portal:127.0.0.1:3260,1\n", target);
  for (const std::string& lun : luns) text += "  Lun:" + lun + "\n";
  return text;
}

// The total is already in bytes and is not multiplied by the block size: Capacity(4096) is
// expected to give a LUN of 4096 bytes.
std::string Capacity(uint64_t bytes) {
  return fmt::format("Block size:512\nTotal size:{}\nLBPME:0\n", bytes);
}

// Answers each tool from a script of runs, in order, and notes what it was asked.
struct ScriptedTools {
  struct Run {
    std::string tool;
    std::string output;
    // A failing run still delivers its `output`, because the lister takes the text of its error
    // from there.
    bool fails = false;
  };

  ToolRun operator()(const Context&, const std::vector<std::string>& env, const std::string& tool,
                     const std::vector<std::string>& args) {
    // Noted before the script is consulted, so an unexpected call shows up in the records too.
    calls.push_back(fmt::format("{} {}", tool, Join(args, " ")));
    envs.push_back(Join(env, " "));
    // The order is strict: a tool that is not the next in the script fails the test and leaves the
    // script as it was. The emptiness test comes first because front() on an empty deque is
    // undefined.
    if (script.empty() || script.front().tool != tool) {
      ADD_FAILURE() << "unexpected " << calls.back();
      return {.Ended = Error("unexpected")};
    }
    // A copy, since pop_front destroys the element that a reference would point to.
    const Run run = script.front();
    script.pop_front();
    return {.Output = run.output, .Ended = run.fails ? Status(Error("exit status 1")) : Status()};
  }

  // Runs still to be answered. Whatever is left at the end stands for a call that never came.
  std::deque<Run> script;
  std::vector<std::string> calls;
  std::vector<std::string> envs;
};

// The portal has no port and the pool no credentials; the expected URLs show that 3260 is filled
// in.
domain::StoragePool Pool() {
  return {.Name = "san", .Kind = domain::kPoolISCSI, .Portal = "127.0.0.1", .Target = kTarget};
}

TEST(ISCSILister, DiscoversTheDiskLUNsOfItsTarget) {
  using Run = ScriptedTools::Run;
  const std::string ls = "iscsi-ls -s iscsi://127.0.0.1:3260";
  // Ends in a slash so that a case can append the LUN number.
  const std::string cap = fmt::format("iscsi-readcapacity16 iscsi://127.0.0.1:3260/{}/", kTarget);
  struct Case {
    std::string label;
    std::vector<Run> script;
    // Number and size in bytes. The storage array of the first case is listed but gets no entry
    // here and no capacity run, as only direct access devices count. In the second case LUN 7 is
    // dropped when the target's heading comes again, and "x" is dropped because it is no number.
    std::vector<ISCSILUN> luns;
    // When this is empty, success is expected. Otherwise `calls` is not compared, so its empty
    // list in the failing cases does not mean that no tool ran.
    std::string error;  // Expected failure.
    std::vector<std::string> calls;
  };
  // For an unlisted target the listing is tried twice and then LUNs 0 to 7 are probed. If LUN 1
  // answers, it is read once more for its size, which makes 2 + 8 + 1 = 11 runs. If none answers,
  // it stays at 10 and the error is the output of the second listing. A unit attention is retried
  // once: the second one is final, and its own text becomes the error.
  const std::vector<Case> cases = {
      {"a disk and a controller",
       {{"iscsi-ls", Listing(kTarget, {"0 Type:DIRECT_ACCESS (Size:1M)", "1 Type:STORAGE_ARRAY"})},
        {"iscsi-readcapacity16", Capacity(1048576)}},
       {{0, 1048576}},
       "",
       {ls, cap + "0"}},
      {"the target's listing among others, read afresh when it starts again",
       {{"iscsi-ls", Listing("iqn.other", {"3 Type:DIRECT_ACCESS"}) +
                         Listing(kTarget, {"7 Type:DIRECT_ACCESS"}) +
                         Listing(kTarget, {"2 Type:DIRECT_ACCESS", "x Type:DIRECT_ACCESS"})},
        {"iscsi-readcapacity16", Capacity(4096)}},
       {{2, 4096}},
       "",
       {ls, cap + "2"}},
      {"a target without LUNs", {{"iscsi-ls", Listing(kTarget, {})}}, {}, "", {ls}},
      {"an unlisted target that answers on LUN 1",
       {{"iscsi-ls", "iscsi-ls: login failed", true},
        {"iscsi-ls", "", true},
        {"iscsi-readcapacity16", "no such LUN", true},
        {"iscsi-readcapacity16", Capacity(512)},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", Capacity(512)}},
       {{1, 512}},
       "",
       {ls, ls, cap + "0", cap + "1", cap + "2", cap + "3", cap + "4", cap + "5", cap + "6",
        cap + "7", cap + "1"}},
      {"an unlisted target that answers nothing",
       {{"iscsi-ls", "", true},
        {"iscsi-ls", "iscsi_connect failed: Connection refused\n", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true},
        {"iscsi-readcapacity16", "", true}},
       {},
       "iscsi_connect failed: Connection refused",
       {}},
      {"a unit attention first",
       {{"iscsi-ls", Listing(kTarget, {"0 Type:DIRECT_ACCESS"})},
        {"iscsi-readcapacity16", "SENSE KEY:UNIT_ATTENTION(6) ASCQ:POWER_ON_OCCURED", true},
        {"iscsi-readcapacity16", Capacity(8192)}},
       {{0, 8192}},
       "",
       {ls, cap + "0", cap + "0"}},
      {"two unit attentions",
       {{"iscsi-ls", Listing(kTarget, {"0 Type:DIRECT_ACCESS"})},
        {"iscsi-readcapacity16", "UNIT_ATTENTION", true},
        {"iscsi-readcapacity16", "UNIT_ATTENTION again", true}},
       {},
       "UNIT_ATTENTION again",
       {}},
      {"one capacity that cannot be read",
       {{"iscsi-ls", Listing(kTarget, {"0 Type:DIRECT_ACCESS", "1 Type:DIRECT_ACCESS"})},
        {"iscsi-readcapacity16", Capacity(512)},
        {"iscsi-readcapacity16", "Total size:lots\n"}},
       {},
       "no answer from the target",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Captured by value as a shared pointer, so that each copy of the callable works on the same
    // script and the checks below still see it.
    auto tools = std::make_shared<ScriptedTools>();
    tools->script.assign(c.script.begin(), c.script.end());
    ISCSILister lister([tools](auto&... args) { return (*tools)(args...); });
    const Result<std::vector<ISCSILUN>> luns = lister.List(Context(), Pool());
    if (c.error.empty()) {
      EXPECT_EQ(Must(luns), c.luns);
      EXPECT_EQ(tools->calls, c.calls);
    } else {
      EXPECT_THAT(luns, FailsWith(c.error));
    }
    // Checked for failures as well, where it is the one proof that the lister made all the
    // expected attempts.
    EXPECT_THAT(tools->script, IsEmpty()) << "every scripted run was used";
  }
}

TEST(ISCSILister, KeepsAnswersForThirtySecondsPerConnection) {
  // A clock that moves just when the test adds to it. The lister's callable holds it by reference
  // and so sees each step.
  auto now = std::chrono::steady_clock::time_point();
  int listings = 0;
  ISCSILister lister(
      [&](const Context&, const std::vector<std::string>&, const std::string& tool,
          const std::vector<std::string>&) -> ToolRun {
        if (tool == "iscsi-ls") {
          ++listings;
          return {.Output = Listing(kTarget, {"0 Type:DIRECT_ACCESS"})};
        }
        return {.Output = Capacity(512)};
      },
      [&] { return now; });
  domain::StoragePool pool = Pool();
  Must(lister.List(Context(), pool));
  // At 29 seconds the first answer still serves, so the count stays at 1.
  now += std::chrono::seconds(29);
  Must(lister.List(Context(), pool));
  EXPECT_EQ(listings, 1);
  // The clock stands still here, so the second listing can come only from the changed password and
  // not from age.
  pool.Password = "changed";
  Must(lister.List(Context(), pool));
  EXPECT_EQ(listings, 2) << "a changed password lists afresh";
  // The second listing was taken at 29 seconds, and the clock now shows 59. An age of exactly 30
  // seconds is therefore already too old.
  now += std::chrono::seconds(30);
  Must(lister.List(Context(), pool));
  EXPECT_EQ(listings, 3);

  // Failures are kept too.
  ISCSILister failing(
      [&](const Context&, const std::vector<std::string>&, const std::string&,
          const std::vector<std::string>&) -> ToolRun {
        // Counts each tool run here, not listings alone.
        ++listings;
        return {.Output = "login refused", .Ended = Error("exit status 1")};
      },
      [&] { return now; });
  EXPECT_THAT(failing.List(Context(), pool), FailsWith("login refused"));
  // Noted after the first failure, because one List may run the tools several times. If the count
  // then stays the same, the second error came from the kept answer.
  const int runs = listings;
  EXPECT_THAT(failing.List(Context(), pool), FailsWith("login refused"));
  EXPECT_EQ(listings, runs);
}

TEST(ISCSIArgs, KeepThePasswordOutOfArgumentsAndURLs) {
  struct Case {
    domain::StoragePool pool;
    std::vector<std::string> env;
    std::vector<std::string> initiator;
    std::string url;
  };
  // A portal without a port gets 3260, and a bare IPv6 address gets brackets, while one already
  // written as "[fd00::1]:3262" stays as it is. The user name goes into the URL but the password
  // only into the environment, and a user without a password adds no variable.
  const std::vector<Case> cases = {
      {{.Portal = "san.example"}, {}, {}, "iscsi://san.example:3260"},
      {{.Portal = "san.example:3261", .Initiator = "iqn.2026-01.example:me"},
       {},
       {"-i", "iqn.2026-01.example:me"},
       "iscsi://san.example:3261"},
      {{.Portal = "fd00::1", .User = "ann", .Password = "s3cret"},
       {"LIBISCSI_CHAP_PASSWORD=s3cret"},
       {},
       "iscsi://ann@[fd00::1]:3260"},
      {{.Portal = "[fd00::1]:3262", .User = "ann"}, {}, {}, "iscsi://ann@[fd00::1]:3262"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const ISCSIConnection connection = ISCSIArgs(c.pool);
    EXPECT_EQ(connection.Env, c.env);
    EXPECT_EQ(connection.InitiatorArgs, c.initiator);
    EXPECT_EQ(connection.BaseURL, c.url);
  }

  // What the tools are given, in full.
  ScriptedTools tools;
  // One listing and one capacity read, so that the argument order of both tools is seen: the
  // initiator comes first, and the URL last.
  tools.script = {{"iscsi-ls", Listing(kTarget, {"0 Type:DIRECT_ACCESS"})},
                  {"iscsi-readcapacity16", Capacity(512)}};
  domain::StoragePool pool = Pool();
  pool.User = "ann";
  pool.Password = "s3cret";
  pool.Initiator = "iqn.2026-01.example:me";
  ISCSILister lister([&](auto&... args) { return tools(args...); });
  Must(lister.Discover(Context(), pool));
  EXPECT_THAT(tools.calls,
              ElementsAre("iscsi-ls -i iqn.2026-01.example:me -s iscsi://ann@127.0.0.1:3260",
                          fmt::format("iscsi-readcapacity16 -i iqn.2026-01.example:me "
                                      "iscsi://ann@127.0.0.1:3260/{}/0",
                                      kTarget)));
  EXPECT_THAT(tools.envs,
              ElementsAre("LIBISCSI_CHAP_PASSWORD=s3cret", "LIBISCSI_CHAP_PASSWORD=s3cret"));
}

TEST(RunISCSITool, NamesAMissingToolAndPassesOnlyWhatItIsGiven) {
  // Only the start of the message is compared, as the reason after the colon comes from the
  // system.
  EXPECT_THAT(
      RunISCSITool(Context(), {}, "no-such-iscsi-tool", {}).Ended,
      FailsWith(::testing::StartsWith("no-such-iscsi-tool is not installed (libiscsi-bin): ")));
  // Set in the test's own environment, where a child that inherited it would print it.
  setenv("TORMEL_SHOULD_NOT_LEAK", "1", 1);
  // `env` prints the environment it was started with, so its output is the full list of what a
  // tool receives. LANG=C is there without being passed in: the runner adds it.
  const ToolRun run = RunISCSITool(Context(), {"LIBISCSI_CHAP_PASSWORD=pw"}, "env", {});
  unsetenv("TORMEL_SHOULD_NOT_LEAK");
  ASSERT_OK(run.Ended);
  EXPECT_EQ(run.Output, "LANG=C\nLIBISCSI_CHAP_PASSWORD=pw\n");
  // `false` prints nothing and exits with 1, so the error has to be built from the tool's name and
  // its status.
  EXPECT_THAT(RunISCSITool(Context(), {}, "false", {}).Ended, FailsWith("false: exit status 1"));
}

}  // namespace
}  // namespace tormel::runtime
