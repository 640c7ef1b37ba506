#pragma once

#include <termios.h>

// The terminal that the console shares with the person at it (-nographic).
namespace tormel::engine {

// While it lives, the terminal on `fd` is raw: each key goes to the guest as it is typed and the
// guest does the echoing. Ctrl-C still ends the engine in an orderly way; Ctrl-\ and Ctrl-Z are off,
// since a core dump or a stopped engine would leave the terminal raw. Output keeps its newline
// translation, for messages written beside the guest's. The settings found come back when it goes,
// at exit() and at a fatal error. A descriptor that is no terminal is left alone.
class RawTerminal {
 public:
  explicit RawTerminal(int fd);
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal();

  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace tormel::engine
