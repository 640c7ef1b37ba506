// Frames per second delivered from one port to another, beside what a bare socket pair carries
// and what a relay that does nothing else does. All use the same sender and receiver threads and
// lose no frame.

#include <benchmark/benchmark.h>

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
// The kernel's default queue length: with more frames under way the switch may have to drop some.
constexpr int64_t kWindow = 10;

// Both threads spin, so that the figure is about the path between them and not about their sleep.
double FramesPerSecond(int from, int to, size_t size) {
  const std::string frame = MakeFrame(Station('B'), Station('A'), size);
  const Context ctx = test::Patiently();
  const auto start = Context::Clock::now();
  std::atomic<int64_t> received = 0;
  std::jthread sender([&](std::stop_token stop) {
    for (int64_t sent = 0; sent < kFrames && !stop.stop_requested();) {
      if (sent - received < kWindow && send(from, frame.data(), size, MSG_DONTWAIT) > 0) ++sent;
    }
  });
  std::string buffer(size, '\0');
  while (received < kFrames) {
    if (recv(to, buffer.data(), size, MSG_DONTWAIT) > 0) {
      ++received;
    } else {
      test::Must(ctx.Check());
    }
  }
  return kFrames / std::chrono::duration<double>(Context::Clock::now() - start).count();
}

double ThroughSocketPair(size_t size) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, ends) != 0) test::Must<void>(SystemError("socketpair"));
  const UniqueFd from(ends[0]), to(ends[1]);
  return FramesPerSecond(from.get(), to.get(), size);
}

double FromPortToPort(const Network& net, size_t size) {
  const UnixAddress address = test::Must(UnixAddress::Of(net.socket_path()));
  if (connect(net.port_fd(0), address.get(), address.length) != 0) {
    test::Must<void>(SystemError("connect"));
  }
  return FramesPerSecond(net.port_fd(0), net.port_fd(1), size);
}

double ThroughSwitch(size_t size) {
  Network net(2);
  net.Start(2);
  net.Send(1, MakeFrame(kBroadcast, Station('B')));
  net.Receive(0);
  return FromPortToPort(net, size);
}

// The kernel's share of switching: a second hop, addressed by path, with no decisions made.
double ThroughBareRelay(size_t size) {
  Network net(2);
  test::Must(MakeDirs(DirName(net.socket_path())));
  const UniqueFd socket = test::Must(BindUnix(net.socket_path(), SOCK_DGRAM));
  fcntl(socket.get(), F_SETFL, 0);
  const UnixAddress to = test::Must(UnixAddress::Of(net.port_path(1)));
  std::jthread relay([&] {
    std::string frame(size, '\0');
    while (recv(socket.get(), frame.data(), size, 0) > 0) {
      sendto(socket.get(), frame.data(), size, MSG_DONTWAIT, to.get(), to.length);
    }
  });
  Defer stop([&] { shutdown(socket.get(), SHUT_RDWR); });
  return FromPortToPort(net, size);
}

void Forwarding(benchmark::State& state) {
  for (auto _ : state) {
    const double pair = ThroughSocketPair(state.range(0));
    const double relay = ThroughBareRelay(state.range(0));
    const double rate = ThroughSwitch(state.range(0));
    state.counters = {
        {"switch_fps", rate},
        {"socketpair_fps", pair},
        {"percent_of_socketpair", 100 * rate / pair},
        {"bare_relay_fps", relay},
        {"percent_of_bare_relay", 100 * rate / relay},
    };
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

}  // namespace
}  // namespace tormel::vnet
