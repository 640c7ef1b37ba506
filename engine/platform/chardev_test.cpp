/*
 * Drives socket and file character devices through a bound front end, with a real unix socket and
 * a real file as the host's end. Test and server share one thread, so clients are accepted and
 * their input is delivered only while the test pumps the main loop. The fixture gathers input and
 * events in one string, which lets a single comparison check their order too.
 */
#include "engine/platform/chardev.h"

#include <gmock/gmock.h>
#include <sys/socket.h>

#include <array>

#include "engine/platform/big_lock.h"
#include "engine/platform/connection.h"
#include "engine/platform/main_loop.h"
#include "engine/platform/test_support.h"
#include "pkg/base/file.h"
#include "pkg/base/unix_socket.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::engine {
namespace {

using test::Must;
using test::Patiently;

class ChardevTest : public ::testing::Test {
 protected:
  ChardevTest() { register_chardev_types(types_); }
  void TearDown() override { destroy(); }

  // Replaces the previous device and returns what `configure` reports; the tests take an empty
  // string for success. The handlers are in place before the device is configured, so no event can
  // precede them.
  std::string make(std::string_view type, Properties properties) {
    destroy();
    chardev_ = types_.create(Chardev::kType, type);
    objects_.add(*chardev_, "c");
    EngineError error;
    frontend_.emplace().bind(static_cast<Chardev&>(*chardev_), error);
    frontend_->set_handlers([this](std::string_view bytes) { seen_ += bytes; },
                            [this](CharEvent e) { seen_ += e == CharEvent::kOpened ? "<" : ">"; });
    return configure(*chardev_, properties);
  }

  std::string make_server() {
    return make("chardev-socket", {{"path", socket_},
                                   {"server", "on"},
                                   {"wait", "off"},
                                   {"logfile", file_},
                                   {"logappend", "on"}});
  }

  // The front end goes first: its destructor unbinds from a character device that must still
  // exist.
  void destroy() {
    frontend_.reset();
    chardev_.reset();
  }

  // Pumps until enough characters have come, then compares the whole text, so a wrong order fails
  // as well.
  void await(std::string_view expected) {
    while (seen_.size() < expected.size()) main_loop_wait();
    EXPECT_EQ(seen_, expected);
  }

  // Declared first and so destroyed last: the devices need the big lock up to their end.
  const BigLockGuard guard_;
  test::TempDir dir_;
  const std::string socket_ = dir_.Path("s");
  const std::string file_ = dir_.Write("f", "old ");
  TypeRegistry types_;
  ObjectContainer objects_;
  std::unique_ptr<Object> chardev_;
  std::optional<CharFrontend> frontend_;
  std::string seen_;
};

TEST_F(ChardevTest, ClientsAreServedOneAfterTheOther) {
  ASSERT_EQ(make_server(), "");
  UniqueFd first = Must(DialUnix({}, socket_));
  // This client has written and hung up before the server accepts anyone. The kernel keeps its
  // bytes until its turn, so closing the first client yields `>`, `<second` and `>`.
  Must(WriteAll({}, Must(DialUnix({}, socket_)).get(), "second"));
  Must(WriteAll({}, first.get(), "first"));
  await("<first");
  first.Reset();
  await("<first><second>");
}

TEST_F(ChardevTest, TheLogGetsOutputWithOrWithoutAClient) {
  ASSERT_EQ(make_server(), "");
  EXPECT_FALSE(frontend_->write_all("unheard "));
  const UniqueFd client = Must(DialUnix({}, socket_));
  await("<");
  EXPECT_TRUE(frontend_->write_all("heard"));
  destroy();
  EXPECT_EQ(Must(ReadAll(Patiently(), client.get())), "heard");
  EXPECT_EQ(Must(ReadFile(file_)), "old unheard heard");
  EXPECT_FALSE(FileExists(socket_));
}

TEST_F(ChardevTest, AClientThatNeverReadsIsDroppedInsteadOfStoppingTheMachine) {
  ASSERT_EQ(make_server(), "");
  const UniqueFd client = Must(DialUnix({}, socket_));
  await("<");
  // Ends when more than a mebibyte waits beyond what the socket took, so at the 17th piece of 64
  // KiB or later.
  while (frontend_->write_all(std::string(1 << 16, 'x'))) {
  }
  EXPECT_EQ(seen_, "<") << "the device must not be re-entered from its own write";
  // The hang-up only shut the socket down; the closing event comes once the main loop reads the
  // end of the stream.
  await("<>");
}

TEST_F(ChardevTest, AClientThatReadsLateGetsEveryByteInOrderAndThenDrainsTheBacklog) {
  ASSERT_EQ(make_server(), "");
  int drained = 0;
  frontend_->set_drain_handler([&] { ++drained; });
  const UniqueFd client = Must(DialUnix({}, socket_));
  await("<");
  // More than the kernel holds, less than the bound; no write may wait for the client.
  std::string sent;
  // Each piece is 7 + 1000 = 1007 bytes, so the loop stops after 781 of them, at 786467 bytes.
  // Number and letter differ between neighbours, which exposes a swap.
  for (int i = 0; sent.size() < 3 * Connection::kLargestBacklog / 4; ++i) {
    const std::string piece = fmt::format("{:06} ", i) + std::string(1000, 'a' + i % 26);
    ASSERT_TRUE(frontend_->write_all(piece)) << i;
    sent += piece;
  }
  EXPECT_TRUE(frontend_->backlogged());
  EXPECT_EQ(drained, 0);

  std::string received;
  std::array<char, 1 << 16> buffer;
  while (received.size() < sent.size()) {
    // Must not block: this same thread has to run the main loop that sends the rest.
    const ssize_t got = recv(client.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) received.append(buffer.data(), got);
    main_loop_wait(1'000'000);
  }
  EXPECT_TRUE(received == sent) << "the bytes arrived changed or out of order";
  EXPECT_FALSE(frontend_->backlogged());
  EXPECT_EQ(drained, 1);
  EXPECT_EQ(seen_, "<");
}

TEST_F(ChardevTest, AClientGoneBeforeTheNegotiationIsDroppedUnseenAndTheNextServed) {
  ASSERT_EQ(make("chardev-socket",
                 {{"path", socket_}, {"server", "on"}, {"wait", "off"}, {"tn3270", "on"}}),
            "");
  // Closed while it waits to be accepted, so the negotiation meets a dead socket.
  Must(DialUnix({}, socket_)).Reset();
  const UniqueFd next = Must(DialUnix({}, socket_));
  ::testing::internal::CaptureStderr();
  std::string received;
  std::array<char, 256> buffer;
  // The negotiation is five commands of 3 bytes and a subnegotiation of 6, 21 in all.
  while (received.size() < 21) {
    const ssize_t got = recv(next.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got > 0) received.append(buffer.data(), got);
    main_loop_wait(1'000'000);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(received.substr(0, 3), "\xff\xfd\x19") << "the next client is sent the negotiation";
  EXPECT_EQ(seen_, "<") << "the device saw the dead client come and go";
  EXPECT_THAT(log,
              ::testing::HasSubstr("chardev 'c': the TN3270 negotiation did not reach the client"));
}

TEST_F(ChardevTest, OnlyStaleSocketsAreReplacedAndOnlyItsOwnRemoved) {
  // The listener is closed at once, which leaves a socket file that nobody listens on.
  Must(ListenUnix(socket_));
  ASSERT_EQ(make_server(), "");
  Must(RemoveFile(socket_));
  // The path now belongs to another listener, so destroying the device must leave it alone.
  const UniqueFd successor = Must(ListenUnix(socket_));
  destroy();
  EXPECT_TRUE(FileExists(socket_));

  EXPECT_NE(make("chardev-socket", {{"path", file_}, {"server", "on"}, {"wait", "off"}}), "");
  destroy();
  EXPECT_EQ(Must(ReadFile(file_)), "old ");
}

TEST_F(ChardevTest, AFileIsEmptiedUnlessAppendedTo) {
  ASSERT_EQ(make("chardev-file", {{"path", file_}, {"append", "on"}}), "");
  frontend_->write_all("more");
  EXPECT_EQ(Must(ReadFile(file_)), "old more");
  ASSERT_EQ(make("chardev-file", {{"path", file_}}), "");
  frontend_->write_all("new");
  EXPECT_EQ(Must(ReadFile(file_)), "new");
}

}  // namespace
}  // namespace tormel::engine
