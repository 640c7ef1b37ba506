/*
 * Checks how the activation variables are read, and what Listen does to files already at its path.
 * The activation tests use a made-up environment and process 77; the others work on real sockets
 * in a temporary directory.
 */
#include "pkg/rootsock/listener.h"

#include "pkg/base/file.h"
#include "pkg/base/unix_socket.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::rootsock {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::StartsWith;

constexpr gid_t kGroup = 4242;

Result<std::optional<int>> Activation(std::string pid, std::string fds) {
  // Any name other than LISTEN_PID gets the descriptor count.
  auto getenv = [&](std::string_view name) { return name == "LISTEN_PID" ? pid : fds; };
  return ActivationFD(getenv, 77, "service");
}

TEST(ActivationFD, TakesOneSocketMeantForThisProcess) {
  EXPECT_EQ(Must(Activation("77", "1")), 3);
  EXPECT_THAT(Activation("77", "2"),
              FailsWith("systemd passed 2 sockets; service listens on exactly one"));
  // "78" with "2" shows that the process is compared first: surplus sockets meant for another
  // process are no error.
  const std::pair<const char*, const char*> not_activated[] = {
      {"", "1"}, {"78", "2"}, {"77x", "1"}, {"77", ""}, {"77", "0"}, {"77", "-1"}, {"77", "one"}};
  for (const auto& [pid, fds] : not_activated) {
    EXPECT_EQ(Must(Activation(pid, fds)), std::nullopt) << pid << " " << fds;
  }
}

TEST(Listen, ReplacesAStaleSocketAndRemovesItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a socket to root";
  const test::TempDir dir;
  const std::string path = dir.Path("s");
  // The descriptor is closed at once, but closing leaves the socket file behind, now stale.
  Must(ListenUnix(path));
  {
    const mode_t mask = umask(0022);
    const Listener listener = Must(Listen(path, kGroup, "service"));
    // Restores the test's mask and, through the return value, shows that Listen had put back 0022.
    EXPECT_EQ(umask(mask), 0022);
    const struct stat info = Must(StatFile(path));
    EXPECT_EQ(info.st_mode, S_IFSOCK | 0660);
    EXPECT_EQ(info.st_uid, 0);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_OK(DialUnix({}, path));
  }
  // The listener went out of scope above and took its file with it.
  EXPECT_FALSE(FileExists(path));
}

TEST(Listen, NeverRemovesWhatIsNotASocket) {
  const test::TempDir dir;
  const std::string file = dir.Write("file", "precious");
  const std::string link = dir.Path("link");
  Must(ListenUnix(dir.Path("socket")));
  // The link leads to a real socket, so a check that followed links would delete it.
  ASSERT_EQ(symlink("socket", link.c_str()), 0);
  for (const std::string& path : {file, link}) {
    // Root is not needed, because the bind fails before any change of owner.
    EXPECT_THAT(Listen(path, kGroup, "service"), FailsWith(StartsWith("listening on " + path)));
    EXPECT_TRUE(FileExists(path));
  }
}

}  // namespace
}  // namespace tormel::rootsock
