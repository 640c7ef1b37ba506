// Debian's kernel drives an x-terminal3270 with its own 3270 terminal driver, and a real TN3270
// client sees the screen the guest writes and types into it.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <thread>

#include "internal/qmp/client.h"
#include "pkg/base/text.h"
#include "test/engine/linux_guest.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;

// The device number the launcher gives the first display; the guest calls it 0.0.0009.
constexpr std::string_view kDevno = "fe.0.0009";
constexpr Duration kBootPatience = std::chrono::seconds(240);

// s3270 as a coprocess: one action at a time, each answered by its data lines, a status line
// and "ok" or "error".
class S3270 {
 public:
  S3270() : child_(ClientCommand()) {
    child_input_.Reset();
    child_output_.Reset();
  }

  // The data lines of the action's answer; throws when the action fails.
  std::string Do(std::string_view action) {
    const Context ctx = Patiently();
    if (!WriteAll(ctx, input_.get(), fmt::format("{}\n", action)).ok()) {
      throw std::runtime_error("s3270 takes no more actions");
    }
    char buffer[4096];
    for (;;) {
      // Whole lines only; the answer ends at the first "ok" or "error" line.
      std::vector<std::string> lines;
      size_t at = 0;
      for (size_t end; (end = pending_.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(pending_.substr(at, end - at));
        if (lines.back() != "ok" && lines.back() != "error") continue;
        pending_.erase(0, end + 1);
        const bool failed = lines.back() == "error";
        lines.pop_back();
        if (!lines.empty()) lines.pop_back();  // the status line
        std::string data;
        for (const std::string& line : lines) data += line + "\n";
        if (failed) throw std::runtime_error(fmt::format("s3270 {}: {}", action, data));
        return data;
      }
      const Result<size_t> got = ReadSome(ctx, output_.get(), buffer);
      if (!got.ok() || *got == 0) {
        throw std::runtime_error(fmt::format("s3270 {}: no answer; {}", action, child_.output()));
      }
      pending_.append(buffer, *got);
    }
  }

  // The screen, polled until it holds `wanted`; the last screen seen otherwise.
  std::string ScreenWith(std::string_view wanted) {
    std::string screen;
    for (const Context ctx = Patiently(); !ctx.Done();) {
      screen = Do("Ascii()");
      if (screen.find(wanted) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return screen;
  }

 private:
  static std::pair<UniqueFd, UniqueFd> MakePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    return {UniqueFd(ends[0]), UniqueFd(ends[1])};
  }

  Command ClientCommand() {
    auto [input_read, input_write] = MakePipe();
    auto [output_read, output_write] = MakePipe();
    input_ = std::move(input_write);
    output_ = std::move(output_read);
    fcntl(output_.get(), F_SETFL, O_NONBLOCK);
    child_input_ = std::move(input_read);
    child_output_ = std::move(output_write);
    Command command = ToolCommand({"s3270", "-model", "3278-2"});
    command.stdin_fd = child_input_.get();
    command.stdout_fd = child_output_.get();
    return command;
  }

  UniqueFd input_;
  UniqueFd output_;
  UniqueFd child_input_;
  UniqueFd child_output_;
  Background child_;
  std::string pending_;
};

// The display comes online, and a shell on it waits for the test before it writes. The kernel
// sets up its terminal at the first open and sizes the display once a client connects; a size
// that comes in the midst of the setup can find the terminal half made, so the script says the
// display is online, and the test connects, only once the shell holds the terminal open.
constexpr std::string_view kDisplayScript = R"sh(
cd /sys/bus/ccw/devices/0.0.0009
echo "display $(cat cutype) $(cat devtype)"
echo 1 > online
while [ ! -e /dev/3270/tty1 ]; do sleep 1; done
setsid sh -c 'exec sh -c "touch /tmp/held; while [ ! -e /tmp/go ]; do sleep 1; done; echo written-by-\$((6*7)); exec sh -i" </dev/3270/tty1 >/dev/3270/tty1 2>&1' &
while [ ! -e /tmp/held ]; do sleep 1; done
cd /
echo "display online"
)sh";

TEST(Linux3270, AClientSeesWhatTheGuestWritesOnItsDisplayAndTypesCommandsThere) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest({.init = std::string(kDisplayScript)});
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  TempDir dir;
  const std::string qmp = dir.Path("qmp");
  const LoopbackPort port;
  RunningLinuxGuest running(
      *guest,
      {"-qmp", fmt::format("unix:{},server=on,wait=off", qmp), "-chardev",
       fmt::format("socket,id=c3270-tn0,host=127.0.0.1,port={},server=on,wait=off,tn3270=on",
                   port.number()),
       "-device", fmt::format("x-terminal3270,chardev=c3270-tn0,devno={}", kDevno)});
  try {
    // The guest finds the display on its channel subsystem as the model it is.
    EXPECT_THAT(running.ReadUntil("display online", kBootPatience),
                HasSubstr("display 3274/1d 3278/02"));

    S3270 client;
    client.Do(fmt::format("Connect(127.0.0.1:{})", port.number()));
    // The kernel's terminal paints its input line once it has sized the display.
    client.Do("Wait(50,InputField)");

    // What the guest writes shows on the client's screen ...
    ASSERT_OK(running.Type("touch /tmp/go\n"));
    EXPECT_THAT(client.ScreenWith("written-by-42"), HasSubstr("written-by-42"));

    // ... and what the client types there, it answers on that screen.
    client.Do("String(\"echo typed-$((7*8)) on $(tty)\")");
    client.Do("Enter()");
    EXPECT_THAT(client.ScreenWith("typed-56 on /dev/3270/tty1"),
                HasSubstr("typed-56 on /dev/3270/tty1"));
    client.Do("Disconnect()");

    std::unique_ptr<qmp::Monitor> monitor =
        Must(qmp::UnixDialer(kPatience).Dial(Patiently(), qmp));
    ASSERT_OK(monitor->Execute(Patiently(), "system_powerdown", nullptr, nullptr));
    const Result<ExitStatus> ended = running.Wait(kPatience);
    EXPECT_TRUE(ended.ok() && ended->success()) << running.output();
  } catch (const std::runtime_error& failure) {
    // A guest that stopped says why on its console, which nothing has read since the boot.
    FAIL() << failure.what() << "\nthe console showed:\n"
           << running.ReadFor(std::chrono::seconds(2)) << "\nthe engine said:\n"
           << running.output();
  }
}

}  // namespace
}  // namespace tormel::test
