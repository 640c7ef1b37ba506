// The API server's speed beside nginx on the same machine, in the same run: wrk against the
// console's page shell served by each, then against GET /api/v1/health. The daemon does not
// exist yet, so the server runs in this process on a temporary state database.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <regex>
#include <thread>

#include "internal/api/server.h"
#include "internal/store/open.h"
#include "internal/webui/files.h"
#include "pkg/domain/architecture.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel {
namespace {

using test::Must;

// Serves one small page from the API server, on a thread of this process, and from an nginx child
// process, then loads them with wrk one after the other. Each wrk run is reduced to a request rate
// and a 99th percentile, and nginx's page is the reference for both the shell and the health
// endpoint. Both servers must be listening before the first run, and the API server is stopped and
// its thread joined before its objects go away.
constexpr std::string_view kShell =
    "<!doctype html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"UTF-8\" />\n"
    "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />\n"
    "    <meta name=\"color-scheme\" content=\"dark light\" />\n"
    "    <link rel=\"icon\" type=\"image/png\" href=\"./favicon.png\" />\n"
    "    <title>TORMEL</title>\n"
    "    <script type=\"module\" crossorigin src=\"./assets/index-1a2b3c4d.js\"></script>\n"
    "    <link rel=\"stylesheet\" crossorigin href=\"./assets/index-5e6f7a8b.css\">\n"
    "  </head>\n  <body>\n    <div id=\"root\"></div>\n  </body>\n</html>\n";

constexpr int kThreads = 2;
// wrk shares the connections among its threads, so each of the 2 holds 16.
constexpr int kConnections = 32;
constexpr char kDuration[] = "5s";

// A figure that is not found in wrk's output stays 0, which the ratios treat as absent.
struct Measured {
  double requests_per_second = 0;
  double p99_ms = 0;
};

// Brings wrk's changing units to one: 850us becomes 0.85, 1.2s becomes 1200, and ms passes through
// unchanged.
double Milliseconds(const std::string& number, const std::string& unit) {
  const double value = std::stod(number);
  if (unit == "us") return value / 1000;
  if (unit == "s") return value * 1000;
  return value;
}

Measured Wrk(const std::string& url) {
  // Without --latency wrk prints no percentiles, and the 99% line looked for below would be
  // missing.
  const std::string out = test::RunTool({"wrk", "--latency", "-t", std::to_string(kThreads), "-c",
                                         std::to_string(kConnections), "-d", kDuration, url});
  Measured measured;
  std::smatch match;
  if (std::regex_search(out, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    measured.requests_per_second = std::stod(match[1]);
  }
  if (std::regex_search(out, match, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) {
    measured.p99_ms = Milliseconds(match[1], match[2]);
  }
  return measured;
}

// The two ratios point in opposite directions: above 1 is better than nginx for the rate, below 1
// for the latency. 40000 requests against 50000 give 0.8. A reference of 0 yields 0 instead of a
// division by zero.
void Report(benchmark::State& state, const std::string& name, const Measured& ours,
            const Measured& reference) {
  state.counters[name + "_rps"] = ours.requests_per_second;
  state.counters[name + "_p99_ms"] = ours.p99_ms;
  state.counters["nginx_rps"] = reference.requests_per_second;
  state.counters["nginx_p99_ms"] = reference.p99_ms;
  state.counters[name + "_rps_ratio"] =
      reference.requests_per_second > 0 ? ours.requests_per_second / reference.requests_per_second
                                        : 0;
  state.counters[name + "_p99_ratio"] = reference.p99_ms > 0 ? ours.p99_ms / reference.p99_ms : 0;
}

// nginx on an ephemeral loopback port, configured in `dir` and stopped by its PID.
class Nginx {
 public:
  explicit Nginx(const test::TempDir& dir) {
    dir.Write("www/index.html", kShell);
    // A port that is free now; nginx binds it at once.
    UniqueFd probe = Must(api::ListenTCP("127.0.0.1:0"));
    port_ = api::PortOf(probe.get());
    // Closed before nginx starts, since nginx could not bind the port while the probe still
    // listens on it.
    probe.Reset();
    // With the daemon and the master process off, nginx stays a single foreground process, so
    // ending the started PID ends the server. Doubled braces are fmt's escape for the literal ones
    // in the configuration.
    dir.Write("nginx.conf", fmt::format(R"(daemon off;
master_process off;
pid {0}/nginx.pid;
error_log {0}/error.log;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {0}/tmp;
  proxy_temp_path {0}/tmp;
  fastcgi_temp_path {0}/tmp;
  uwsgi_temp_path {0}/tmp;
  scgi_temp_path {0}/tmp;
  server {{
    listen 127.0.0.1:{1};
    root {0}/www;
    location / {{ add_header Cache-Control no-store; }}
  }}
}}
)",
                                        dir.path(), port_));
    // Writing a file here makes the directory that the temporary paths above share.
    dir.Write("tmp/.keep", "");
    Command command = test::ToolCommand(
        {"nginx", "-p", dir.path(), "-e", dir.Path("error.log"), "-c", dir.Path("nginx.conf")});
    server_.emplace(command);
    // Polls every 10 ms for at most 10 s, so that wrk does not meet a server that is still
    // starting.
    const auto deadline = Context::Clock::now() + 10s;
    while (Context::Clock::now() < deadline && !Accepts()) std::this_thread::sleep_for(10ms);
  }

  uint16_t port() const { return port_; }

 private:
  // Tries one connection on a fresh socket, which is closed again on return. Port and address go
  // in network byte order.
  bool Accepts() const {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }

  uint16_t port_ = 0;
  std::optional<test::Background> server_;  // Killed and reaped by its PID.
};

void ShellAndHealthBesideNginx(benchmark::State& state) {
  test::TempDir dir;
  std::unique_ptr<store::Database> db = Must(store::Open({}, dir.Path("state.db")));
  // Static, so the tree outlives the handler that is built from it.
  static const std::vector<webui::File> kTree = {{"index.html", kShell}};
  api::Config config;
  config.UI = webui::FileHandler(kTree);
  // Only errors are logged, as nginx has its access log off: neither side spends time on a line
  // per request.
  config.Log = Logger(LogLevel::kError);
  std::unique_ptr<api::Server> server = Must(api::Server::New(db.get(), nullptr, config));
  UniqueFd listener = Must(api::ListenTCP("127.0.0.1:0"));
  // Read now, because the listener is moved into the thread below.
  const uint16_t port = api::PortOf(listener.get());
  CancelSource stop;
  // The lambda is not mutable, so a descriptor captured by value would be const and could not be
  // moved from; the shared pointer leaves what it points to movable. The server and the cancel
  // source are captured by reference and must outlive the thread.
  std::thread serving([&, fd = std::make_shared<UniqueFd>(std::move(listener))] {
    if (const Status served = server->Serve(stop.context(), std::move(*fd)); !served.ok()) {
      fmt::print(stderr, "serving: {}\n", served.error());
    }
  });
  test::TempDir nginx_dir;
  Nginx nginx(nginx_dir);

  for (auto _ : state) {
    // The runs follow one another, so the servers do not compete for the processor under load.
    const Measured shell = Wrk(fmt::format("http://127.0.0.1:{}/", port));
    const Measured reference = Wrk(fmt::format("http://127.0.0.1:{}/", nginx.port()));
    const Measured health = Wrk(fmt::format("http://127.0.0.1:{}/api/v1/health", port));
    Report(state, "shell", shell, reference);
    state.counters["health_rps"] = health.requests_per_second;
    state.counters["health_p99_ms"] = health.p99_ms;
    // The reference is nginx's page, as nginx has no health endpoint here; the ratio sets an API
    // answer beside a static file.
    state.counters["health_rps_ratio"] =
        reference.requests_per_second > 0
            ? health.requests_per_second / reference.requests_per_second
            : 0;
  }
  // Cancelling the context tells Serve to return, and only then can the join finish. A std::thread
  // destroyed while joinable would terminate the program.
  stop.Cancel();
  serving.join();
}
BENCHMARK(ShellAndHealthBesideNginx)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tormel
