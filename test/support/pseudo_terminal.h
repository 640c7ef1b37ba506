#pragma once

#include <termios.h>

#include "pkg/base/fd.h"

namespace tormel::test {

// A terminal made for the test: the code under test gets the far side, the test keeps the near one.
struct PseudoTerminal {
  // Throws when the system has no pseudo-terminal to give.
  PseudoTerminal();

  // The far side's settings as they are now.
  termios settings() const;

  UniqueFd near;
  UniqueFd far;
};

}  // namespace tormel::test
