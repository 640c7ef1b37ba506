/*
 * Holds the far ends of a switch's ports and runs the switch program between them. The constructor
 * binds the port sockets before Start names them to the switch, and Send and Receive then work on
 * those sockets without a thread of their own. Port numbers index the sockets and give their
 * paths, so a port may exist without being attached.
 */
#include "test/netswitch/network.h"

#include <csignal>
#include <numeric>

#include "internal/vnet/port_list.h"
#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "test/support/expect.h"

namespace tormel::vnet {

using namespace test;

Network::Network(size_t sockets) {
  for (size_t port = 0; port < sockets; ++port) {
    ports_.push_back(Must(BindUnix(port_path(port), SOCK_DGRAM)));
  }
}

void Network::Start(size_t attached, std::vector<std::string> flags,
                    std::vector<std::string> wrapper) {
  // Attaches the first ports: 2 gives ports 0 and 1.
  std::vector<size_t> ports(attached);
  std::iota(ports.begin(), ports.end(), 0);
  std::vector<std::string> argv = std::move(wrapper);
  argv.insert(argv.end(),
              {BuiltProgram("tormel-netswitch"), "-socket", socket_path(), "-ports",
               PortList(ports), "-ports-file", dir_.Write("ports.json", PortList(ports))});
  argv.insert(argv.end(), flags.begin(), flags.end());
  program_.emplace(ToolCommand(argv));

  // No pause between looks: a test may want to hit the very first moment.
  for (Context ctx = Patiently();; std::this_thread::yield()) {
    auto file = StatFile(socket_path());
    if (file.ok() && S_ISSOCK(file->st_mode)) return;
    // Throws once the time is up, with what the program printed.
    Must(ctx.Check().Wrap("waiting for the switch, which said: {}", program_->output()));
  }
}

void Network::Reload(const std::vector<size_t>& ports) {
  // The new list must be in place before the signal, or the switch could read the old one.
  Must(ReplaceFile(dir_.Path("ports.json"), PortList(ports)));
  Must(program_->process().Signal(SIGHUP));
}

void Network::Send(size_t port, std::string_view frame) {
  const UnixAddress to = Must(UnixAddress::Of(socket_path()));
  const Context ctx = Patiently();
  while (sendto(port_fd(port), frame.data(), frame.size(), 0, to.get(), to.length) < 0) {
    // A full queue is no failure; the frame is offered again until patience runs out.
    if (errno != EAGAIN) Must<void>(SystemError("sendto"));
    Must(ctx.Sleep(1ms));
  }
}

std::string Network::Receive(size_t port) {
  // One read takes one datagram and drops what does not fit, so there is room for 65536 bytes.
  std::string frame(1 << 16, '\0');
  frame.resize(Must(ReadSome(Patiently(), port_fd(port), frame)));
  return frame;
}

void Network::Rebind(size_t port) {
  ports_.at(port).Reset();
  // Closing a Unix socket leaves its file, and binding to a path that exists fails.
  Must(RemoveFile(port_path(port)));
  ports_.at(port) = Must(BindUnix(port_path(port), SOCK_DGRAM));
}

std::string Network::port_path(size_t port) const {
  return dir_.Path(fmt::format("p-{}.sock", port));
}

std::string Network::PortList(const std::vector<size_t>& ports) const {
  std::vector<PortSpec> list;
  // Port 2 becomes "es-2" at p-2.sock.
  for (size_t port : ports) list.push_back({fmt::format("es-{}", port), port_path(port)});
  return json::Encode(list);
}

}  // namespace tormel::vnet
