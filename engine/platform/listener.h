#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/platform/error.h"
#include "engine/platform/main_loop.h"
#include "engine/platform/timer.h"
#include "pkg/base/fd.h"

namespace tormel::engine {

// A listening stream socket that hands each client's non-blocking descriptor to a callback in the
// main loop. A unix socket's file goes with the object.
class Listener {
 public:
  explicit Listener(std::function<void(UniqueFd)> on_client) : on_client_(std::move(on_client)) {}
  ~Listener();

  // Replaces a socket that an earlier process left at the path, but no other kind of file.
  bool listen_unix(const std::string& path, EngineError& error);
  // An empty host means every interface.
  bool listen_tcp(const std::string& host, uint16_t port, EngineError& error);

  // While not accepting, clients wait in the kernel's backlog in their order of arrival. So they
  // do while the process has no descriptor to spare: the listener then rests and tries again a
  // little later, instead of finding the socket readable at every turn of the loop.
  void set_accepting(bool accepting);

 private:
  void watch(UniqueFd socket);
  void accept_client();
  void update_events();

  const std::function<void(UniqueFd)> on_client_;
  UniqueFd socket_;
  std::optional<FdWatch> watch_;
  Timer retry_{Clock::kReal, [this] { update_events(); }};
  bool accepting_ = true;
  // A shortage of descriptors is reported once: clients that crowd the engine keep it short.
  bool shortage_reported_ = false;
  std::string path_;
  ino_t inode_ = 0;
};

}  // namespace tormel::engine
