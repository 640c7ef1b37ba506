/*
 * Switches a terminal to raw mode and puts the saved settings back. They are kept in globals
 * because restore() is also called by exit() and the fatal path, which pass it no object.
 */
#include "engine/system/raw_terminal.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "engine/platform/error.h"

namespace tormel::engine {
namespace {

// One terminal at a time, kept where exit handlers and the fatal path can reach it.
int saved_fd = -1;
termios saved{};
std::atomic<bool> raw = false;

void restore() {
  // The exchange lets one caller restore, however many of the ways out are taken.
  if (raw.exchange(false)) tcsetattr(saved_fd, TCSADRAIN, &saved);
}

}  // namespace

RawTerminal::RawTerminal(int fd) {
  termios current{};
  // While one object holds a terminal, a second stays inactive and leaves the saved settings
  // alone.
  if (raw || !isatty(fd) || tcgetattr(fd, &current) != 0) return;
  saved_fd = fd;
  saved = current;
  static std::once_flag registered;
  std::call_once(registered, [] {
    if (std::atexit(restore) != 0) warn_report("the terminal may stay raw if the engine exits early");
    set_fatal_cleanup(restore);
  });
  termios made = current;
  made.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  made.c_oflag |= OPOST;
  made.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
  made.c_lflag |= ISIG;
  made.c_cflag = (made.c_cflag & ~(CSIZE | PARENB)) | CS8;
  made.c_cc[VMIN] = 1;
  made.c_cc[VTIME] = 0;
  made.c_cc[VQUIT] = _POSIX_VDISABLE;
  made.c_cc[VSUSP] = _POSIX_VDISABLE;
  if (tcsetattr(fd, TCSANOW, &made) != 0) {
    warn_report("cannot make the terminal raw; typed lines reach the guest as the terminal edits them");
    return;
  }
  // Set after the change succeeded, so that restore() does nothing for a terminal that was not
  // altered.
  raw = true;
  active_ = true;
}

RawTerminal::~RawTerminal() {
  if (active_) restore();
}

}  // namespace tormel::engine
