// Clients that stop reading or crowd the engine out of descriptors: the engine goes on serving the
// others at once, and loses nothing for those that read.

#include <poll.h>
#include <unistd.h>

#include <thread>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "test/engine/guest_programs.h"
#include "test/engine/running_engine.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Well within the patience of a client, and below the five seconds for which the engine once
// waited on a client that did not read.
constexpr Duration kPrompt = 4s;

std::string Repeated(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

bool HasInput(int socket) {
  pollfd polled{.fd = socket, .events = POLLIN};
  return poll(&polled, 1, 0) == 1;
}

// The processor time the process has used, in clock ticks.
long ProcessorTicks(pid_t pid) {
  const std::string stat = Must(ReadFile(fmt::format("/proc/{}/stat", pid)));
  // The fields after the command's name, which ends with the last ')': state is the first, and
  // user and system time are the 12th and 13th.
  const std::string after_name = stat.substr(stat.rfind(')') + 1);
  const auto fields = Fields(after_name);
  return std::stol(std::string(fields.at(11))) + std::stol(std::string(fields.at(12)));
}

class SlowClientTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string socket_ = dir_.Path("qmp.sock");
};

TEST_F(SlowClientTest, ADeafMonitorClientHoldsUpNoOneAndIsHungUpOnPastTheBound) {
  constexpr std::string_view kQuery = R"({"execute":"query-status"})";
  const std::string spinning = ",ipl-record=" + dir_.Write("record", IplRecord("next: b next"));
  for (const char* target : {"s390x", "s370x"}) {
    SCOPED_TRACE(target);
    RunningEngine engine(
        EngineArguments(target, socket_, {}, target == std::string("s370x") ? spinning : ""),
        socket_);
    const UniqueFd deaf = Must(DialUnix(Patiently(), socket_));
    EXPECT_THAT(ReadThrough(deaf.get(), "\r\n"), StartsWith(R"({"QMP":)"));
    // Their replies fill the kernel's buffers and more, but stay below the bound.
    Must(WriteAll(Patiently(), deaf.get(),
                  R"({"execute":"qmp_capabilities"})" + Repeated(kQuery, 8000)));

    // Each command also sends the deaf client an event.
    for (int i = 0; i < 200; ++i) {
      for (const char* command : {"cont", "stop"}) {
        ASSERT_OK(
            engine.monitor().Execute(Context().WithTimeout(kPrompt), command, nullptr, nullptr));
      }
    }
    EXPECT_EQ(Must(qmp::QueryStatus(Context().WithTimeout(kPrompt), engine.monitor())).Status,
              "paused");
    EXPECT_THAT(engine.child().output(), Not(HasSubstr("level=WARN")));

    // Past the bound it is hung up on; whether the last of these reach it does not matter.
    const Status more = WriteAll(Patiently(), deaf.get(), Repeated(kQuery, 20000));
    EXPECT_TRUE(Eventually([&] {
      return engine.child().output().find("level=WARN") != std::string::npos;
    })) << (more.ok() ? "" : more.error().message());
    EXPECT_THAT(engine.child().output(), HasSubstr("a monitor client has left 1048576 bytes"));
    const std::string heard = Must(ReadAll(Patiently(), deaf.get()));
    EXPECT_LT(std::ranges::count(heard, '\n'), 28000) << "it was never hung up on";
    EXPECT_EQ(Must(qmp::QueryStatus(Context().WithTimeout(kPrompt), engine.monitor())).Status,
              "paused");
    ASSERT_OK(engine.Execute("quit"));
    EXPECT_TRUE(engine.child().Wait().success());
  }
}

TEST_F(SlowClientTest, ADeafPrinterClientHoldsBackThePrinterAloneAndLosesNothing) {
  const std::string devices = fmt::format(
      "-m 1M -chardev socket,id=con,path={0}/console,server=on,wait=off "
      "-device s370-3215,chardev=con,devaddr=0x009 "
      "-chardev socket,id=prt,path={0}/printer,server=on,wait=off "
      "-device s370-printer,chardev=prt,devaddr=0x00e",
      dir_.path());
  // The printer prints for ever and is never waited for; the console counts down 2000 lines.
  const std::string program = fmt::format(R"(
          la 1,print;  st 1,72;  la 2,PRINTER;  sio 0(2)
          la 5,2000
    next: cvd 5,packed
          unpk number(5),packed+5(3)
          oi number+4,0xf0
          io CONSOLE,say
          bct 5,next
          stop 0x123
    print:  ccw 0x09,line,CC,12;  ccw 0x08,print,0,1
    say:    ccw 0x09,text,0,10
    line:   {}
    text:   {}
    number: .fill 5,1,0x40
    .balign 8
    packed: .fill 8)",
                                          Text("PRINTED LINE"), Text("LINE "));
  RunningEngine engine(EngineArguments("s370x", socket_, devices,
                                       ",ipl-record=" + dir_.Write("record", IplRecord(program))),
                       socket_);
  // The printer's client comes first, so that it is taken once the console's echo is back.
  const UniqueFd printer = Must(DialUnix(Patiently(), dir_.Path("printer")));
  const UniqueFd console = Must(DialUnix(Patiently(), dir_.Path("console")));
  Must(WriteAll(Patiently(), console.get(), "x\b"));
  EXPECT_EQ(ReadThrough(console.get(), "\b \b"), "x\b \b");
  ASSERT_OK(engine.Execute("cont"));

  std::string expected;
  for (int i = 2000; i > 0; --i) expected += fmt::format("LINE {:05}\r\n", i);
  EXPECT_EQ(ReadThrough(console.get(), "LINE 00001\r\n"), expected);
  EXPECT_TRUE(Eventually([&] { return engine.RunState() == "guest-panicked"; }));
  EXPECT_EQ(Must(qmp::QueryStatus(Context().WithTimeout(kPrompt), engine.monitor())).Status,
            "guest-panicked");

  // What waited for the printer's client comes out whole and in order once it reads.
  std::string printed;
  char chunk[1 << 16];
  while (printed.size() < 1000000) {
    const size_t got = Must(ReadSome(Patiently(), printer.get(), chunk));
    ASSERT_NE(got, 0u) << "the printer's client was hung up on";
    printed.append(chunk, got);
  }
  const std::string whole = Repeated("PRINTED LINE\n", printed.size() / 13 + 1);
  EXPECT_TRUE(whole.starts_with(printed)) << printed.substr(0, 200);
}

TEST_F(SlowClientTest, AnEngineOutOfDescriptorsRestsAndAcceptsAgainWhenOneCloses) {
  std::vector<std::string> arguments = EngineArguments("s390x", socket_);
  arguments.insert(arguments.begin(), {ToolCommand({"prlimit"}).argv.at(0), "--nofile=24", "--"});
  RunningEngine engine(arguments, socket_);

  std::vector<UniqueFd> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(Must(DialUnix(Patiently(), socket_)));
  EXPECT_TRUE(Eventually([&] {
    return engine.child().output().find("cannot accept a client") != std::string::npos;
  })) << engine.child().output();

  const long before = ProcessorTicks(engine.child().pid());
  std::this_thread::sleep_for(1s);
  const long used = ProcessorTicks(engine.child().pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 10) << "ticks in one second";

  // Clients are taken in their order of arrival, each with its greeting.
  const auto waiting =
      std::ranges::find_if(clients, [](const UniqueFd& c) { return !HasInput(c.get()); });
  ASSERT_NE(waiting, clients.begin());
  ASSERT_NE(waiting, clients.end());
  EXPECT_EQ(
      std::count_if(waiting, clients.end(), [](const UniqueFd& c) { return HasInput(c.get()); }),
      0);
  clients.front().Reset();
  EXPECT_THAT(ReadThrough(waiting->get(), "\r\n"), StartsWith(R"({"QMP":)"));
  EXPECT_EQ(engine.RunState(), "prelaunch");
  // Clients are still waiting, but the shortage is reported once.
  const std::string output = engine.child().output();
  EXPECT_EQ(output.find("cannot accept a client"), output.rfind("cannot accept a client"))
      << output;
}

}  // namespace
}  // namespace tormel::test
