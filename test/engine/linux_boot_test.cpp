#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <string>

#include "pkg/base/fd.h"
#include "pkg/base/text.h"
#include "test/engine/linux_guest.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::test {
namespace {

using namespace std::chrono_literals;

// A kernel boots in tens of seconds here, longer on a machine that runs every test at once.
constexpr Duration kBootPatience = 240s;

struct Pipe {
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    // Non-blocking, so that the test's deadline bounds every read.
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    read_end = UniqueFd(ends[0]);
    write_end = UniqueFd(ends[1]);
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

// Reads the guest's console until `wanted` has come, and returns all that came.
std::string ReadUntil(const Context& ctx, int fd, std::string_view wanted, std::string& seen) {
  char buffer[4096];
  while (seen.find(wanted) == std::string::npos) {
    const Result<size_t> got = ReadSome(ctx, fd, buffer);
    if (!got.ok() || *got == 0) {
      throw std::runtime_error(fmt::format("waiting for {}: {}; the console showed:\n{}",
                                           Quote(wanted), got.ok() ? std::string("end of output") : got.error().message(),
                                           seen));
    }
    seen.append(buffer, *got);
  }
  return seen;
}

// Debian's own s390x kernel and busybox: the processor, the service processor's consoles and the
// loader together bring up a shell that answers.
TEST(LinuxBootTest, DebiansKernelBootsToAShellThatAnswers) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest();
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  Pipe input;
  Pipe output;
  Background engine({.argv = {BuiltProgram("tormel-system-s390x"), "-machine", "tormel-ccw-0.1",
                              "-m", "512M", "-nographic", "-kernel", guest->kernel, "-initrd",
                              guest->initramfs, "-append", "console=ttysclp0 quiet"},
                     .stdin_fd = input.read_end.get(),
                     .stdout_fd = output.write_end.get()});
  input.read_end.Reset();
  output.write_end.Reset();

  const Context ctx = Context().WithTimeout(kBootPatience);
  std::string seen;
  try {
    ReadUntil(ctx, output.read_end.get(), kLinuxGuestMarker, seen);
    ReadUntil(ctx, output.read_end.get(), "# ", seen);
    const std::string command = "echo $((6*7))\n";
    ASSERT_TRUE(WriteAll(ctx, input.write_end.get(), command).ok());
    ReadUntil(ctx, output.read_end.get(), "\n42", seen);
  } catch (const std::runtime_error& failure) {
    FAIL() << failure.what() << "\nthe engine said:\n" << engine.output();
  }
  EXPECT_THAT(seen, ::testing::HasSubstr("Linux version"));
}

}  // namespace
}  // namespace tormel::test
