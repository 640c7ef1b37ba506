/*
 * Opens both sides of a pseudo-terminal, with O_NOCTTY so that neither becomes the test's
 * controlling terminal.
 */
#include "test/support/pseudo_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <stdexcept>

namespace tormel::test {

PseudoTerminal::PseudoTerminal() {
  near = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // The far side can be opened only once it is unlocked.
  if (near.get() < 0 || grantpt(near.get()) != 0 || unlockpt(near.get()) != 0) {
    throw std::runtime_error("cannot make a pseudo-terminal");
  }
  far = UniqueFd(open(ptsname(near.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
}

termios PseudoTerminal::settings() const {
  termios now{};
  EXPECT_EQ(tcgetattr(far.get(), &now), 0);
  return now;
}

}  // namespace tormel::test
