#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/platform/chardev.h"
#include "engine/platform/connection.h"
#include "engine/platform/listener.h"

namespace tormel::engine {

// A unix or TCP server with one client at a time; the next waits until that one has gone. Output
// that the client does not take at once waits for it; one that lets a mebibyte wait is hung up on.
//
// With `tn3270=on` it opens each connection with the TN3270 negotiation. What the client sends is
// never interpreted here: the display device holds the one Telnet parser.
class SocketChardev : public Chardev {
 public:
  static const TypeInfo kType;

  SocketChardev();

  bool realize(EngineError& error) override;

 private:
  static void class_init(ObjectClass& klass);

  bool write_all(std::string_view bytes) override;
  bool backlogged() const override { return client_ && client_->backlog() != 0; }
  void connect(UniqueFd socket);
  void disconnect();

  std::string path_;
  std::string host_;
  std::optional<uint16_t> port_;
  bool server_ = false;
  bool wait_ = true;
  bool tn3270_ = false;
  Listener listener_;
  std::optional<Connection> client_;
};

}  // namespace tormel::engine
