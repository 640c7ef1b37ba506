/*
 * Runs a listener, a client and an accepted connection in a temporary directory, and checks how
 * waits end, how lines are read and which paths are refused.
 */
#include "pkg/base/unix_socket.h"

#include <future>

#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel {
namespace {

using namespace test;

TEST(UnixSocket, WaitsEndWithTheContextAndAGonePeerIsAnError) {
  TempDir dir;
  UniqueFd listener = Must(ListenUnix(dir.Path("socket")));
  UniqueFd client = Must(DialUnix({}, dir.Path("socket")));
  UniqueFd server = Must(Accept(Patiently(), listener.get()));

  CancelSource cancel;
  // No second client connects, so this call can end only through the cancellation below.
  auto accepted = std::async(std::launch::async, Accept, cancel.context(), listener.get());
  EXPECT_THAT(ReadOnlyLine(Context().WithTimeout(20ms), server.get(), 100),
              FailsAs(ErrDeadlineExceeded));
  cancel.Cancel();
  EXPECT_THAT(accepted.get(), FailsAs(ErrCanceled));

  EXPECT_OK(WriteAll({}, client.get(), "abcdef\nrest"));
  // A limit of 4 returns part of the line; the next read must continue with "ef".
  EXPECT_EQ(Must(ReadOnlyLine({}, server.get(), 4)), "abcd");
  EXPECT_EQ(Must(ReadOnlyLine({}, server.get(), 100)), "ef\n");
  server.Reset();
  EXPECT_THAT(WriteAll({}, client.get(), "x"), FailsWith("broken pipe"));
}

TEST(UnixSocket, RefusesAPathItWouldHaveToCut) {
  // On Linux sun_path has 108 bytes, one of which the terminating NUL needs.
  EXPECT_OK(UnixAddress::Of(std::string(107, 'a')));
  EXPECT_THAT(UnixAddress::Of(std::string(108, 'a')), FailsWith("file name too long"));
}

}  // namespace
}  // namespace tormel
