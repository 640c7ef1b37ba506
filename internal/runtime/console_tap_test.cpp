#include "internal/runtime/console_tap.h"

#include "internal/runtime/console_registry.h"
#include "pkg/base/file.h"
#include "pkg/base/unix_socket.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::Not;

// The test plays the engine's end of the console.
class Tap : public ::testing::Test {
 protected:
  Tap() {
    Must(MakeDirs(layout.ExecutionSpaceDir(space.ID)));
    Listen();
  }

  void Listen() { listener = Must(ListenUnix(layout.ConsoleSocket(space.ID))); }
  void AcceptTap() { console = Must(Accept(Patiently(), listener.get())); }

  std::shared_ptr<ConsoleTap> StartTap() {
    std::shared_ptr<ConsoleTap> tap = Must(registry->StartConsoleTap(space, {}));
    AcceptTap();
    return tap;
  }

  void AppendToLog(std::string_view text) {
    const UniqueFd file =
        Must(OpenFile(layout.ConsoleLogPath(space.ID), O_WRONLY | O_CREAT | O_APPEND));
    Must(WriteAll({}, file.get(), text));
  }

  // Prints `text` and returns when the tap has dealt with it.
  void Print(ConsoleTap& tap, std::string_view text) {
    ConsoleTap::Attachment viewer = tap.Subscribe();
    Must(WriteAll(Patiently(), console.get(), text));
    std::string seen;
    while (seen.size() < text.size()) seen += Must(viewer.Output.Take(Patiently()));
    EXPECT_EQ(seen, text);
  }

  // Everything that the tap has typed since the last call.
  std::string Typed(ConsoleTap& tap) {
    Print(tap, " ");
    Must(tap.Write(Patiently(), "#"));
    std::string typed;
    char buffer[256];
    while (!typed.ends_with('#')) {
      typed.append(buffer, Must(ReadSome(Patiently(), console.get(), buffer)));
    }
    typed.pop_back();
    return typed;
  }

  TempDir dir;
  CapturedLog log;
  Layout layout{dir.path()};
  domain::ExecutionSpace space{.ID = "es-1",
                               .SystemLoad = {.AutoReply = {{"PASSWORD?", "s3cret", true}}}};
  UniqueFd listener, console;
  std::optional<ConsoleRegistry> registry{std::in_place, layout, log.logger()};
};

TEST_F(Tap, KeepsExactlyTheEndOfTheLogAndOfLaterOutput) {
  std::string stream;
  for (int line = 0; stream.size() < domain::kMiB; ++line) stream += fmt::format("{:07}\n", line);
  AppendToLog(stream);
  const auto tap = StartTap();
  EXPECT_TRUE(tap->Subscribe().Backlog == stream.substr(stream.size() - 262144));

  for (char letter = 'a'; letter <= 'z'; ++letter) {
    const std::string output(12345, letter);
    Print(*tap, output);
    stream += output;
  }
  EXPECT_TRUE(tap->Subscribe().Backlog == stream.substr(stream.size() - 262144));
}

TEST_F(Tap, AnswersAPromptSplitOverTwoReadsOnceAndKeepsTheReplyOutOfTheLog) {
  const auto tap = StartTap();
  Print(*tap, "ENTER PASS");
  Print(*tap, "WORD?");

  EXPECT_EQ(Typed(*tap), "s3cret\n");
  EXPECT_THAT(log.text(), HasSubstr("console answered"));

  shutdown(console.get(), SHUT_RD);
  Print(*tap, "PASSWORD?");
  EXPECT_THAT(log.text(), HasSubstr("console reply not typed"));
  EXPECT_THAT(log.text(), Not(HasSubstr("s3cret")));
}

TEST_F(Tap, NeverAnswersAQuestionOfThePreviousRun) {
  // The old engine asked while there was no rule, and went away without its tap being stopped.
  const auto rules = std::exchange(space.SystemLoad.AutoReply, {});
  Print(*StartTap(), "PASSWORD?");
  AppendToLog("PASSWORD?");
  space.SystemLoad.AutoReply = rules;

  ASSERT_OK(registry->BeginRun(space.ID));
  auto tap = StartTap();
  EXPECT_EQ(tap->Subscribe().Backlog, "PASSWORD?");
  EXPECT_EQ(Typed(*tap), "");

  // Neither does a restarted daemon.
  registry.emplace(layout, log.logger());
  EXPECT_EQ(Typed(*StartTap()), "");
}

TEST_F(Tap, AnswersWhatThisRunAskedWhileNoDaemonListened) {
  AppendToLog("an earlier run\n");
  ASSERT_OK(registry->BeginRun(space.ID));
  AppendToLog("PASSWORD?");

  EXPECT_EQ(Typed(*StartTap()), "s3cret\n");
  EXPECT_THAT(log.text(), HasSubstr("console question answered from the record"));
  EXPECT_THAT(log.text(), Not(HasSubstr("s3cret")));
}

TEST_F(Tap, DropsAStalledSubscriberAndServesTheOthers) {
  const auto tap = StartTap();
  ConsoleTap::Attachment stalled = tap->Subscribe();
  for (int piece = 0; piece < 70; ++piece) Print(*tap, std::to_string(piece));

  for (int piece = 0; piece < 64; ++piece) {
    ASSERT_EQ(Must(stalled.Output.Take(Patiently())), std::to_string(piece));
  }
  EXPECT_THAT(stalled.Output.Take(Patiently()), FailsAs(ErrQueueClosed));
}

TEST_F(Tap, ReconnectsWhenTheServerComesBack) {
  const auto tap = StartTap();
  Print(*tap, "before ");
  listener.Reset();
  console.Reset();
  ASSERT_OK(RemoveFile(tap->path()));
  ASSERT_TRUE(Eventually([&] { return !tap->Write(Patiently(), "").ok(); }));
  EXPECT_THAT(tap->Write(Patiently(), "x"), FailsWith("the console is not connected"));

  Listen();
  AcceptTap();
  Print(*tap, "after");
  EXPECT_EQ(tap->Subscribe().Backlog, "before after");
}

TEST_F(Tap, StoppingReleasesViewersAndAStuckWriter) {
  const auto tap = StartTap();
  Print(*tap, "last words");
  ConsoleTap::Attachment viewer = tap->Subscribe();
  std::jthread writer(
      [&] { EXPECT_FALSE(tap->Write(Context(), std::string(64 * domain::kMiB, 'x')).ok()); });
  char first[1];
  ASSERT_OK(ReadSome(Patiently(), console.get(), first));

  registry->StopConsoleTap(space.ID);

  EXPECT_THAT(viewer.Output.Take(Patiently()), FailsAs(ErrQueueClosed));
  ConsoleTap::Attachment late = tap->Subscribe();
  EXPECT_EQ(late.Backlog, "last words");
  EXPECT_THAT(late.Output.Take(Patiently()), FailsAs(ErrQueueClosed));
}

TEST_F(Tap, RelaysWhatAnEnginePrintedJustBeforeItEnded) {
  const auto tap = StartTap();
  const std::string last_words(100000, 'x');
  Must(WriteAll(Patiently(), console.get(), last_words));
  console.Reset();
  registry->StopConsoleTap(space.ID);
  EXPECT_EQ(tap->Subscribe().Backlog.size(), last_words.size());
}

TEST_F(Tap, IsKeptForTheSameSocketAndReplacedForAnother) {
  const auto tap = StartTap();
  EXPECT_EQ(Must(registry->StartConsoleTap(space, {.ConsoleSocket = tap->path()})), tap);
  EXPECT_NE(Must(registry->StartConsoleTap(space, {.ConsoleSocket = dir.Path("other.sock")})), tap);
  EXPECT_THAT(tap->Subscribe().Output.Take(Patiently()), FailsAs(ErrQueueClosed));
}

}  // namespace
}  // namespace tormel::runtime
