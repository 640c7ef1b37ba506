/*
 * Runs the client against a fake service on a socket in a temporary directory. The tests compare
 * the exact bytes sent, and tell apart a refusal, a reply without figures, a service that is
 * absent and one that never finishes answering.
 */
#include "pkg/resources/socket.h"

#include "pkg/resources/fake_service.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::resources {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class ResourceSocket : public ::testing::Test {
 protected:
  // Must precede socket_, whose initializer asks it for a path.
  TempDir dir_;
  Socket socket_{dir_.Path("resourced.sock")};
};

TEST_F(ResourceSocket, SendsOneLinePerRequestAndReadsAnUnterminatedReply) {
  // All three calls get this same reply; the key "new" shows that unknown keys are tolerated.
  FakeService service(socket_.Path, R"({"ok":true,"new":1,"usage":)"
                                    R"({"memory_bytes":5,"cpu_microseconds":6,"cpu_weight":7}})");

  // "other" must give way to "place", and 1 << 33 needs more than 32 bits.
  EXPECT_OK(socket_.Place(Patiently(), {"other", "es-1", 42, 300, 200, 1ull << 33, "<a&b>"}));
  EXPECT_OK(socket_.Forget(Patiently(), "es-1"));
  const Usage usage = Must(socket_.Usage(Patiently(), "es-1"));

  EXPECT_THAT(usage, ::testing::FieldsAre(5, 6, 7));
  EXPECT_THAT(
      service.requests(),
      ElementsAre(R"({"op":"place","execution_space":"es-1","pid":42,"cpu_weight":300,)"
                  R"("io_weight":200,"memory_high":8589934592,"actor":"\u003ca\u0026b\u003e"})"
                  "\n",
                  "{\"op\":\"forget\",\"execution_space\":\"es-1\"}\n",
                  "{\"op\":\"usage\",\"execution_space\":\"es-1\"}\n"));
}

TEST_F(ResourceSocket, ARefusalIsExactlyItsReason) {
  FakeService service(socket_.Path, R"({"ok":false,"reason":"no such share"})");
  EXPECT_THAT(socket_.Forget(Patiently(), "es-1"), FailsWith("no such share"));
}

TEST_F(ResourceSocket, UsageNeedsFigures) {
  // The default reply says "ok" but has no usage.
  FakeService service(socket_.Path);
  EXPECT_THAT(socket_.Usage(Patiently(), "es-1"), FailsWith(""));
}

TEST_F(ResourceSocket, TellsAnAbsentServiceFromASilentOne) {
  // Nothing listens at the path yet.
  EXPECT_THAT(socket_.Forget(Patiently(), "es-1"), FailsAs(ErrResourceUnavailable));

  // The value never completes and the connection stays open, so only the cancellation ends the
  // read.
  FakeService service(socket_.Path, R"({"ok":)");
  CancelSource caller(Patiently());
  std::jthread giving_up([&] {
    // Cancelling after the request was recorded makes the failure fall in the read, not in the
    // dial.
    EXPECT_TRUE(Eventually([&] { return !service.requests().empty(); }));
    caller.Cancel();
  });
  const Status silent = socket_.Forget(caller.context(), "es-1");
  EXPECT_THAT(silent, FailsWith(StartsWith("the resource helper did not answer: ")));
  EXPECT_FALSE(silent.Is(ErrResourceUnavailable));
}

}  // namespace
}  // namespace tormel::resources
