/*
 * Connects the datagram netdev to plain unix sockets in a temporary directory and checks framing,
 * order, queueing and start errors. The fixture binds the netdev to `engine` and sends to
 * `switch`, which a test binds itself when it wants someone at the other end. Frames from the
 * netdev are read directly off that socket, while frames towards it reach the adapter only when
 * the main loop turns.
 */
#include "engine/platform/net_dgram.h"

#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "engine/platform/big_lock.h"
#include "engine/platform/test_support.h"
#include "pkg/base/fd.h"
#include "test/support/temp_dir.h"

namespace tormel::engine {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<uint8_t>;

// Takes frames while `open` is set.
class Adapter : public NetPeer {
 public:
  bool can_receive() const override { return open; }
  // Returning 0 refuses the frame, and the backend then holds it, as the first test checks with
  // held().
  size_t receive(std::span<const uint8_t> frame) override {
    if (!take) return 0;
    frames.emplace_back(frame.begin(), frame.end());
    return frame.size();
  }
  bool open = true;
  bool take = true;
  std::vector<Bytes> frames;
};

// A `receive_buffer` of 0 keeps the system's default size. The bind is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value.
UniqueFd bound_socket(const std::string& path, int receive_buffer = 0) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (receive_buffer > 0) {
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// nullopt means no datagram was waiting, which differs from an empty one. The 70000 bytes exceed
// kMaxDatagram, so a datagram of that size is not cut here.
std::optional<Bytes> take_datagram(int fd) {
  Bytes buffer(70000);
  const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<size_t>(got));
  return buffer;
}

void send_pieces(NetdevDgram& net, const Bytes& a, const Bytes& b) {
  const std::span<const uint8_t> pieces[] = {a, b};
  net.send(pieces);
}

class DgramTest : public ::testing::Test {
 protected:
  // Gives "" on success, else the first failure's message, and attaches the adapter only once
  // configure has succeeded.
  std::string realize(Properties extra = {}) {
    objects.add(net, "net0");
    std::string failure = configure(net, {{"local.type", "unix"},
                                          {"local.path", dir.Path("engine")},
                                          {"remote.type", "unix"},
                                          {"remote.path", dir.Path("switch")}});
    if (failure.empty()) failure = configure(net, extra);
    EngineError error;
    if (failure.empty() && !net.attach(adapter, error)) failure = error.message();
    return failure;
  }

  // Declared first and so destroyed last: the netdev's destructor still runs under the lock.
  BigLockGuard lock;
  test::TempDir dir;
  ObjectContainer objects;
  NetdevDgram net;
  Adapter adapter;
};

TEST_F(DgramTest, EachFrameIsOneDatagramEachWay) {
  const UniqueFd remote = bound_socket(dir.Path("switch"));
  ASSERT_EQ(realize(), "");
  // Pieces of 3 and 2 bytes must arrive as one datagram of 5, and the empty second piece below
  // must add nothing.
  send_pieces(net, {1, 2, 3}, {4, 5});
  send_pieces(net, Bytes(1514, 7), {});
  EXPECT_EQ(take_datagram(remote.get()), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(take_datagram(remote.get())->size(), 1514u);

  sockaddr_un engine{};
  engine.sun_family = AF_UNIX;
  std::strncpy(engine.sun_path, dir.Path("engine").c_str(), sizeof(engine.sun_path) - 1);
  for (uint8_t b : {0x10, 0x20}) {
    const Bytes frame(60, b);
    ASSERT_EQ(::sendto(remote.get(), frame.data(), frame.size(), 0,
                       reinterpret_cast<const sockaddr*>(&engine), sizeof(engine)),
              60);
  }
  // Waits for at least two, then checks for exactly two, so a repeated frame fails the test
  // instead of running out the wait.
  ASSERT_TRUE(turn_until([&] { return adapter.frames.size() >= 2; }));
  ASSERT_EQ(adapter.frames.size(), 2u);
  EXPECT_EQ(adapter.frames[1][0], 0x20);

  // A peer that cannot take a frame has it kept, in order, until a flush.
  adapter.take = false;
  const Bytes frame(60, 0x30);
  ASSERT_EQ(::sendto(remote.get(), frame.data(), frame.size(), 0,
                     reinterpret_cast<const sockaddr*>(&engine), sizeof(engine)),
            60);
  EXPECT_TRUE(turn_until([&] { return net.held() != 0; }));
  EXPECT_EQ(net.held(), 1u);
  adapter.take = true;
  // Taking frames again is not enough by itself in this test: the held one is handed over by the
  // flush.
  net.flush();
  EXPECT_EQ(net.held(), 0u);
  EXPECT_EQ(adapter.frames.back(), frame);
}

TEST_F(DgramTest, ABusySocketKeepsFramesForLaterInOrder) {
  const UniqueFd remote = bound_socket(dir.Path("switch"), 4096);
  ASSERT_EQ(realize(), "");
  unsigned sent = 0;
  // Sends until the first frame has to wait; the limit ends the loop if the socket never fills.
  // The first byte numbers the frames modulo 256, so frame 300 carries 44.
  while (net.waiting() == 0 && sent < 10000) {
    send_pieces(net, Bytes(1000, static_cast<uint8_t>(sent)), {});
    ++sent;
  }
  ASSERT_GT(net.waiting(), 0u) << "the socket never filled";
  // The main loop does not turn here, so nothing leaves the queue: the one frame from the loop
  // above and these five make six.
  for (unsigned i = 0; i < 5; ++i) send_pieces(net, Bytes(1000, static_cast<uint8_t>(sent++)), {});
  EXPECT_EQ(net.waiting(), 6u);
  std::vector<uint8_t> order;
  // Each round empties the remote socket and then lets the main loop send more of the queue. The
  // bound of 1000 rounds turns a stall into a failed size check.
  for (int i = 0; i < 1000 && order.size() < sent; ++i) {
    while (const std::optional<Bytes> datagram = take_datagram(remote.get())) {
      order.push_back((*datagram)[0]);
    }
    main_loop_wait(1'000'000);
  }
  ASSERT_EQ(order.size(), sent);
  // Frames sent at once and frames that waited must form a single sequence.
  for (unsigned i = 0; i < sent; ++i) EXPECT_EQ(order[i], static_cast<uint8_t>(i));
  EXPECT_EQ(net.lost(), 0u);
}

TEST_F(DgramTest, RefusesWhatItCannotOpen) {
  objects.add(net, "net0");
  EXPECT_THAT(configure(net, {{"local.type", "inet"}}), ::testing::HasSubstr("use unix"));
  // The refused type left local.path unset, so that is what is missing. The remote.path given here
  // stays set for the cases below.
  EXPECT_THAT(configure(net, {{"remote.path", dir.Path("switch")}}),
              ::testing::HasSubstr("needs local.path"));
  // A missing directory is made; one that cannot be is an error.
  const std::string file = dir.Write("file", "");
  // A plain file stands where a directory is needed. Only the prefix is compared, so the system's
  // wording of the error does not matter.
  EXPECT_THAT(configure(net, {{"local.path", file + "/p.sock"}}),
              ::testing::HasSubstr("netdev 'net0'"));
  EXPECT_EQ(configure(net, {{"local.path", dir.Path("made/later/p.sock")}}), "");
}

TEST_F(DgramTest, FramesToNoOneAreLostNotKept) {
  // Nothing is bound at `switch`, so the send fails outright and the frame is counted instead of
  // queued.
  ASSERT_EQ(realize(), "");
  send_pieces(net, {1, 2, 3}, {});
  EXPECT_EQ(net.waiting(), 0u);
  EXPECT_EQ(net.lost(), 1u);
}

}  // namespace
}  // namespace tormel::engine
