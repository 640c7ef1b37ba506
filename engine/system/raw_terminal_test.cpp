#include "engine/system/raw_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <stdexcept>

#include "engine/platform/error.h"
#include "pkg/base/fd.h"

namespace tormel::engine {
namespace {

struct Pty {
  Pty() {
    near = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (near.get() < 0 || grantpt(near.get()) != 0 || unlockpt(near.get()) != 0) {
      throw std::runtime_error("cannot make a pseudo-terminal");
    }
    far = UniqueFd(open(ptsname(near.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  tcflag_t local_modes() const {
    termios now{};
    EXPECT_EQ(tcgetattr(far.get(), &now), 0);
    return now.c_lflag;
  }

  UniqueFd near;
  UniqueFd far;
};

// Whatever way the engine goes, the terminal it made raw is given back: when the object goes, at
// exit() and at a fatal error, which skips every destructor.
TEST(RawTerminalDeathTest, TheTerminalComesBackHoweverTheEngineEnds) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share the test's terminal
  struct Ending {
    const char* name;
    void (*end)();
  };
  const Ending endings[] = {
      {"exit", [] { std::exit(0); }},
      {"fatal error", [] { fatal("the engine cannot go on"); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    Pty pty;
    const tcflag_t before = pty.local_modes();
    ASSERT_NE(before & ICANON, 0u);
    EXPECT_EXIT(
        {
          RawTerminal terminal(pty.far.get());
          if (!terminal.active() || (pty.local_modes() & ICANON) != 0) std::_Exit(7);
          ending.end();
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 7; }, "");
    EXPECT_EQ(pty.local_modes(), before);
  }

  Pty pty;
  const tcflag_t before = pty.local_modes();
  {
    RawTerminal terminal(pty.far.get());
    ASSERT_TRUE(terminal.active());
    EXPECT_EQ(pty.local_modes() & (ICANON | ECHO), 0u);
  }
  EXPECT_EQ(pty.local_modes(), before);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const UniqueFd read_end(pipe_fds[0]);
  const UniqueFd write_end(pipe_fds[1]);
  EXPECT_FALSE(RawTerminal(read_end.get()).active()) << "a pipe is no terminal";
}

}  // namespace
}  // namespace tormel::engine
