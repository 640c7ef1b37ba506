#include "engine/platform/chardev_socket.h"

#include "engine/platform/telnet.h"
#include "pkg/base/text.h"

namespace tormel::engine {
namespace {

using namespace telnet;

// The terminal type is asked for last, so its arrival shows that the client has seen the rest.
// clang-format off
constexpr uint8_t kTn3270Negotiation[] = {
    kIac, kDo, kOptionEndOfRecord,  kIac, kWill, kOptionEndOfRecord,
    kIac, kDo, kOptionBinary,       kIac, kWill, kOptionBinary,
    kIac, kDo, kOptionTerminalType,
    kIac, kSubnegotiation, kOptionTerminalType, kTerminalTypeSend, kIac, kSubnegotiationEnd};
// clang-format on

}  // namespace

const TypeInfo SocketChardev::kType{.name = "chardev-socket",
                                    .parent = &Chardev::kType,
                                    .class_init = &class_init,
                                    .instance_init = &instance_of<SocketChardev>};

void SocketChardev::class_init(ObjectClass& klass) {
  klass.add_field("path", &SocketChardev::path_);
  klass.add_field("host", &SocketChardev::host_);
  klass.add_field("port", &SocketChardev::port_);
  klass.add_field("server", &SocketChardev::server_);
  klass.add_field("wait", &SocketChardev::wait_);
  klass.add_field("tn3270", &SocketChardev::tn3270_);
}

SocketChardev::SocketChardev()
    : Chardev(kType), listener_([this](UniqueFd socket) { connect(std::move(socket)); }) {}

bool SocketChardev::realize(EngineError& error) {
  if (!server_ || wait_) return error.set("only sockets with server=on,wait=off are supported");
  if (path_.empty() != port_.has_value())
    return error.set("a socket needs either a path or a port");
  return Chardev::realize(error) &&
         (port_ ? listener_.listen_tcp(host_, *port_, error) : listener_.listen_unix(path_, error));
}

bool SocketChardev::write_all(std::string_view bytes) {
  if (!client_) return false;
  if (client_->write(bytes)) return true;
  if (client_->overflowed()) {
    warn_report(fmt::format("chardev '{}': the client has left {} bytes unread; hanging up", id(),
                            Connection::kLargestBacklog));
  }
  return false;
}

void SocketChardev::connect(UniqueFd socket) {
  listener_.set_accepting(false);
  client_.emplace(
      std::move(socket), [this](std::string_view bytes) { deliver_input(bytes); },
      [this] { disconnect(); }, [this] { deliver_drained(); });
  // A client gone before it could take the negotiation never becomes the device's: it would
  // see an opened connection that is already dead.
  if (tn3270_ && !write_all(AsText(kTn3270Negotiation))) {
    warn_report(
        fmt::format("chardev '{}': the TN3270 negotiation did not reach the client; "
                    "dropping it",
                    id()));
    client_.reset();
    listener_.set_accepting(true);
    return;
  }
  deliver_event(CharEvent::kOpened);
}

void SocketChardev::disconnect() {
  const bool held_back = backlogged();
  client_.reset();
  listener_.set_accepting(true);
  deliver_event(CharEvent::kClosed);
  // What waited is gone with the client, as output with no client is.
  if (held_back) deliver_drained();
}

}  // namespace tormel::engine
