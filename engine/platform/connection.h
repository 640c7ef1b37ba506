#pragma once

#include <functional>
#include <string_view>

#include "engine/platform/main_loop.h"
#include "pkg/base/fd.h"

namespace tormel::engine {

// One client of a `Listener`. The callbacks run in the main loop, never from inside `write_all`;
// `on_closed` must destroy the connection, and `on_input` must not.
class Connection {
 public:
  Connection(UniqueFd socket, std::function<void(std::string_view)> on_input,
             std::function<void()> on_closed);

  // Waits for a slow client, which is how a guest is held to its terminal's pace. One that holds
  // up a write for seconds is hung up on, since the whole machine stands still meanwhile.
  bool write_all(std::string_view bytes);

  // Ends the connection; `on_closed` follows.
  void hang_up();

 private:
  void receive();

  const UniqueFd socket_;
  const std::function<void(std::string_view)> on_input_;
  const std::function<void()> on_closed_;
  FdWatch watch_;
};

}  // namespace tormel::engine
