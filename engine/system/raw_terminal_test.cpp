#include "engine/system/raw_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/platform/error.h"
#include "pkg/base/fd.h"
#include "test/support/pseudo_terminal.h"

namespace tormel::engine {
namespace {

tcflag_t local_modes(const test::PseudoTerminal& pty) { return pty.settings().c_lflag; }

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
    test::PseudoTerminal pty;
    const tcflag_t before = local_modes(pty);
    ASSERT_NE(before & ICANON, 0u);
    EXPECT_EXIT(
        {
          RawTerminal terminal(pty.far.get());
          if (!terminal.active() || (local_modes(pty) & ICANON) != 0) std::_Exit(7);
          ending.end();
        },
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 7; }, "");
    EXPECT_EQ(local_modes(pty), before);
  }

  test::PseudoTerminal pty;
  const tcflag_t before = local_modes(pty);
  {
    RawTerminal terminal(pty.far.get());
    ASSERT_TRUE(terminal.active());
    EXPECT_EQ(local_modes(pty) & (ICANON | ECHO), 0u);
  }
  EXPECT_EQ(local_modes(pty), before);
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  const UniqueFd read_end(pipe_fds[0]);
  const UniqueFd write_end(pipe_fds[1]);
  EXPECT_FALSE(RawTerminal(read_end.get()).active()) << "a pipe is no terminal";
}

}  // namespace
}  // namespace tormel::engine
