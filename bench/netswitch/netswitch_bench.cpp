// Frames per second delivered from one port to another, beside what a bare socket pair carries,
// what a relay that does nothing else does, and what one that does nothing else in batches does.
// All use the same sender and receiver threads and lose no frame. The goals: at least 60% of the
// socket pair on 64-byte frames, and a lone frame (the next one sent only when the last has
// arrived) at most 1.1 times as long under way as through the bare relay.

#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <thread>

#include "internal/vnet/test_frames.h"
#include "pkg/base/defer.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "test/netswitch/network.h"
#include "test/support/expect.h"

namespace tormel::vnet {
namespace {

constexpr int64_t kFrames = 500'000;
constexpr double kGoalPercentOfSocketPair = 60;
constexpr double kGoalTimesBareRelay = 1.1;
// The kernel's default queue length: with more frames under way the switch may have to drop some.
constexpr int64_t kWindow = 10;

struct Load {
  size_t size;
  int64_t window = kWindow;
  int64_t frames = kFrames;
};

// Both threads spin, so that the figure is about the path between them and not about their sleep.
double FramesPerSecond(int from, int to, Load load) {
  const size_t size = load.size;
  const int64_t window = load.window, frames = load.frames;
  const std::string frame = MakeFrame(Station('B'), Station('A'), size);
  const Context ctx = test::Patiently();
  const auto start = Context::Clock::now();
  std::atomic<int64_t> received = 0;
  std::jthread sender([&](std::stop_token stop) {
    for (int64_t sent = 0; sent < frames && !stop.stop_requested();) {
      if (sent - received < window && send(from, frame.data(), size, MSG_DONTWAIT) > 0) ++sent;
    }
  });
  std::string buffer(size, '\0');
  while (received < frames) {
    if (recv(to, buffer.data(), size, MSG_DONTWAIT) > 0) {
      ++received;
    } else {
      test::Must(ctx.Check());
    }
  }
  return frames / std::chrono::duration<double>(Context::Clock::now() - start).count();
}

double ThroughSocketPair(Load load) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0) test::Must<void>(SystemError("socketpair"));
  const UniqueFd from(ends[0]), to(ends[1]);
  return FramesPerSecond(from.get(), to.get(), load);
}

double FromPortToPort(const Network& net, Load load) {
  const UnixAddress address = test::Must(UnixAddress::Of(net.socket_path()));
  if (connect(net.port_fd(0), address.get(), address.length) != 0) {
    test::Must<void>(SystemError("connect"));
  }
  return FramesPerSecond(net.port_fd(0), net.port_fd(1), load);
}

double ThroughSwitch(Load load) {
  Network net(2);
  net.Start(2);
  net.Send(1, MakeFrame(kBroadcast, Station('B')));
  net.Receive(0);
  return FromPortToPort(net, load);
}

// The kernel's share of switching: a second hop, addressed by path, with no decisions made.
double ThroughBareRelay(Load load) {
  Network net(2);
  test::Must(MakeDirs(DirName(net.socket_path())));
  const UniqueFd socket = test::Must(BindUnix(net.socket_path(), SOCK_DGRAM));
  fcntl(socket.get(), F_SETFL, 0);
  const UnixAddress to = test::Must(UnixAddress::Of(net.port_path(1)));
  std::jthread relay([&] {
    std::string frame(load.size, '\0');
    while (recv(socket.get(), frame.data(), load.size, 0) > 0) {
      sendto(socket.get(), frame.data(), load.size, MSG_DONTWAIT, to.get(), to.length);
    }
  });
  Defer stop([&] { shutdown(socket.get(), SHUT_RDWR); });
  return FromPortToPort(net, load);
}

// The most any switch on one thread can carry: what arrives is taken in batches and sent on a
// socket connected to the receiver, without a look at the frames and without ever sleeping.
double ThroughBatchedRelay(Load load) {
  Network net(2);
  test::Must(MakeDirs(DirName(net.socket_path())));
  const UniqueFd socket = test::Must(BindUnix(net.socket_path(), SOCK_DGRAM));
  const UniqueFd link(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const UnixAddress to = test::Must(UnixAddress::Of(net.port_path(1)));
  if (connect(link.get(), to.get(), to.length) != 0) test::Must<void>(SystemError("connect"));
  std::atomic<bool> stop = false;
  std::jthread relay([&] {
    constexpr size_t kBatch = 16;
    std::vector<std::string> frames(kBatch, std::string(load.size, '\0'));
    std::array<sockaddr_un, kBatch> senders;
    std::array<iovec, kBatch> vectors;
    std::array<mmsghdr, kBatch> headers;
    while (!stop) {
      for (size_t i = 0; i < kBatch; ++i) {
        vectors[i] = {frames[i].data(), load.size};
        headers[i] = {.msg_hdr = {.msg_name = &senders[i],
                                  .msg_namelen = sizeof senders[i],
                                  .msg_iov = &vectors[i],
                                  .msg_iovlen = 1}};
      }
      const int count = recvmmsg(socket.get(), headers.data(), kBatch, MSG_DONTWAIT, nullptr);
      if (count <= 0) continue;
      for (int i = 0; i < count; ++i) headers[i].msg_hdr.msg_name = nullptr;
      sendmmsg(link.get(), headers.data(), count, MSG_DONTWAIT);
    }
  });
  Defer stop_relay([&] { stop = true; });
  return FromPortToPort(net, load);
}

void Forwarding(benchmark::State& state) {
  const Load load{.size = static_cast<size_t>(state.range(0))};
  for (auto _ : state) {
    const double pair = ThroughSocketPair(load);
    const double relay = ThroughBareRelay(load);
    const double batched = ThroughBatchedRelay(load);
    const double rate = ThroughSwitch(load);
    state.counters = {
        {"switch_fps", rate},
        {"socketpair_fps", pair},
        {"percent_of_socketpair", 100 * rate / pair},
        {"bare_relay_fps", relay},
        {"percent_of_bare_relay", 100 * rate / relay},
        {"batched_relay_percent_of_socketpair", 100 * batched / pair},
    };
    if (load.size == 64) state.counters["goal_percent_of_socketpair"] = kGoalPercentOfSocketPair;
  }
}
BENCHMARK(Forwarding)
    ->ArgName("frame_bytes")
    ->Arg(64)
    ->Arg(1514)
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// Batching must not hold a frame back: one frame at a time, the switch against the bare relay.
void LoneFrame(benchmark::State& state) {
  const Load load{.size = static_cast<size_t>(state.range(0)), .window = 1, .frames = 100'000};
  for (auto _ : state) {
    const double relay = ThroughBareRelay(load);
    const double batched = ThroughBatchedRelay(load);
    const double rate = ThroughSwitch(load);
    state.counters = {
        {"switch_us_per_frame", 1e6 / rate},
        {"bare_relay_us_per_frame", 1e6 / relay},
        {"times_bare_relay", relay / rate},
        {"goal_times_bare_relay", kGoalTimesBareRelay},
        // The bare relay sleeps between frames and the batched one never does: the switch's own
        // look before sleeping puts it between the two.
        {"times_batched_relay", batched / rate},
    };
  }
}
BENCHMARK(LoneFrame)
    ->ArgName("frame_bytes")
    ->Arg(64)
    ->Iterations(1)
    ->Repetitions(5)
    ->DisplayAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tormel::vnet
