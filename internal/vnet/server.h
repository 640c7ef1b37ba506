#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "internal/vnet/capture.h"
#include "internal/vnet/switch.h"
#include "pkg/base/fd.h"
#include "pkg/base/log.h"
#include "pkg/base/unix_socket.h"

namespace tormel::vnet {

// Carries frames between a switch and its ports: one datagram is one frame, and the path that the
// sender's socket is bound to says which port it came from.
class Server {
 public:
  ~Server() { (void)Close(); }

  // Call it before Serve.
  void StartCapture(std::unique_ptr<Capture> capture) { capture_ = std::move(capture); }

  // Forwards frames until Close. It never waits for a port: a full queue loses the frame.
  void Serve();

  // Ends Serve, removes the socket file and closes the capture. Any thread may call it, and more
  // than once.
  Status Close();

 private:
  friend Result<std::unique_ptr<Server>> Listen(Switch& sw, const std::string& path, Logger log);

  Server(Switch& sw, UniqueFd conn, std::string path, Logger log)
      : sw_(sw), conn_(std::move(conn)), path_(std::move(path)), log_(std::move(log)) {}
  class Links;
  class Outbox;

  // Logs a stranger's frame and captures an accepted one.
  void Inspect(const Arrival& arrival, Verdict verdict);
  // One frame on its own, by another socket if ports that stopped reading have filled ours.
  bool SendOne(const UnixAddress& to, Frame frame) const;

  Switch& sw_;
  const UniqueFd conn_;
  const std::string path_;
  const Logger log_;
  std::unique_ptr<Capture> capture_;
  std::atomic<bool> stop_ = false;
};

// Binds the switch socket in a directory that only its owner can enter. `sw` must outlive the
// server.
Result<std::unique_ptr<Server>> Listen(Switch& sw, const std::string& path, Logger log = {});

}  // namespace tormel::vnet
