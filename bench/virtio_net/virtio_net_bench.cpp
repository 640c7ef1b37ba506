// TCP throughput from Debian's kernel on virtio-net to the host: the guest writes a stream of
// zeros into a connection the host opened through user networking's forwarding rule, and the
// host counts what arrives. Beside it, in the same run, the switch's own figure for full-sized
// frames from its benchmark (netswitch_bench), in the same unit, so that a slow adapter can be
// told apart from a slow machine.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/base/fd.h"
#include "test/engine/linux_guest.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"

namespace tormel::engine {
namespace {

using namespace std::chrono_literals;

constexpr Duration kBootBudget = 600s;
constexpr size_t kStreamBytes = 64 << 20;
constexpr size_t kFullFrame = 1514;

// DHCP, then one stream of kStreamBytes for each connection that comes in on port 8080.
constexpr std::string_view kGuestScript = R"sh(
ip link set eth0 up
cat > /tmp/lease <<'END'
#!/bin/sh
[ "$1" = bound ] || exit 0
ip address add "$ip/$mask" dev "$interface"
ip route add default via "$router"
END
chmod +x /tmp/lease
udhcpc -i eth0 -s /tmp/lease -q -n -t 10 || echo "no lease"
(while true; do nc -l -p 8080 -e dd if=/dev/zero bs=64k count=1024 2> /dev/null; done) &
sleep 1
echo "streams ready"
)sh";

// One stream: the bytes it carried and the seconds from the connection to its end.
Result<std::pair<size_t, double>> Stream(const Context& ctx, uint16_t port) {
  const UniqueFd connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in at{.sin_family = AF_INET, .sin_port = htons(port)};
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto start = Context::Clock::now();
  if (connect(connection.get(), reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    return SystemError("connect", "the forwarded port");
  }
  std::vector<char> buffer(1 << 20);
  size_t total = 0;
  for (;;) {
    const size_t got = TRY(ReadSome(ctx, connection.get(), buffer));
    if (got == 0) break;
    total += got;
  }
  return std::pair{total, std::chrono::duration<double>(Context::Clock::now() - start).count()};
}

// Bytes per second of one stream. Between two streams the guest's listener is briefly away, and
// user networking then ends the host's connection at once without a byte: such a try is repeated.
Result<double> StreamRate(const test::LoopbackPort& port) {
  const Context ctx = Context().WithTimeout(kBootBudget);
  for (;;) {
    const auto [bytes, seconds] = TRY(Stream(ctx, port.number()));
    if (bytes == kStreamBytes) return bytes / seconds;
    if (bytes != 0) return Errorf("the stream carried {} bytes, not {}", bytes, kStreamBytes);
    TRY(ctx.Sleep(100ms));
  }
}

// The median of the switch's full-sized frames per second, from its own benchmark, in bytes.
Result<double> SwitchRate() {
  const std::string program = std::string(TORMEL_BENCH_DIR) + "/netswitch_bench";
  const CommandOutput output =
      TRY(RunCommand(Context().WithTimeout(600s),
                     test::ToolCommand({program, "--benchmark_filter=^Forwarding/frame_bytes:1514",
                                        "--benchmark_format=json"})));
  if (!output.status.success()) {
    return Errorf("{}: {}: {}", program, output.status.ToString(), output.err);
  }
  const nlohmann::json report = nlohmann::json::parse(output.out, nullptr, false);
  if (report.is_discarded()) return Errorf("{} printed no JSON", program);
  for (const nlohmann::json& run : report.value("benchmarks", nlohmann::json::array())) {
    if (run.value("aggregate_name", "") == "median" && run.contains("switch_fps")) {
      return run["switch_fps"].get<double>() * kFullFrame;
    }
  }
  return Errorf("{} reported no median of switch_fps", program);
}

void GuestToHost(benchmark::State& state) {
  const Result<test::LinuxGuest> guest = test::PrepareLinuxGuest(
      {.modules = {"virtio_net"}, .init = std::string(kGuestScript)});
  if (!guest.ok()) return state.SkipWithError(guest.error().message().c_str());
  const Result<double> switch_rate = SwitchRate();
  if (!switch_rate.ok()) return state.SkipWithError(switch_rate.error().message().c_str());

  const test::LoopbackPort port;
  test::RunningLinuxGuest running(
      *guest, {"-netdev", fmt::format("user,id=n0,hostfwd=tcp:127.0.0.1:{}-:8080", port.number()),
               "-device", "virtio-net-ccw,netdev=n0,devno=fe.0.0700"});
  try {
    running.ReadUntil("streams ready", kBootBudget);
  } catch (const std::runtime_error& failure) {
    return state.SkipWithError(failure.what());
  }
  double seconds = 0;
  for (auto _ : state) {
    const Result<double> measured = StreamRate(port);
    if (!measured.ok()) {
      return state.SkipWithError(
          fmt::format("{}; the console showed:\n{}", measured.error(), running.console()).c_str());
    }
    state.SetIterationTime(kStreamBytes / *measured);
    seconds += kStreamBytes / *measured;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStreamBytes));
  const double rate = static_cast<double>(state.iterations() * kStreamBytes) / seconds;
  state.counters["guest_to_host_MBps"] = rate / 1e6;
  state.counters["switch_1514_MBps"] = *switch_rate / 1e6;
  state.counters["percent_of_switch"] = 100 * rate / *switch_rate;
}

[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark("virtio_net/tcp_guest_to_host", GuestToHost)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
  return true;
}();

}  // namespace
}  // namespace tormel::engine
