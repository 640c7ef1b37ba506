/*
 * Starts the s390x engine with -nographic on a new pseudo terminal, once for each way of ending
 * it, and compares the terminal's settings before, during and after the run. The engine gets the
 * far side as standard input, output and controlling terminal, while the test types on the near
 * side.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

#include "pkg/base/fd.h"
#include "test/engine/running_engine.h"
#include "test/support/pseudo_terminal.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

struct Ending {
  const char* name;
  // Ends the engine; the terminal's near side is given.
  void (*end)(Background& engine, int near);
};

TEST(NographicTest, TheConsolesTerminalIsRawWhileTheEngineRunsAndComesBackAsItWas) {
  // The signal goes straight to the process; the typed byte 3 becomes SIGINT in the terminal
  // itself, which works because ISIG stays on.
  const Ending endings[] = {
      {"SIGTERM", [](Background& engine, int) { ASSERT_TRUE(engine.process().Signal(SIGTERM).ok()); }},
      {"Ctrl-C typed", [](Background&, int near) { ASSERT_EQ(write(near, "\x03", 1), 1); }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    TempDir dir;
    PseudoTerminal pty;
    const termios before = pty.settings();
    // Without this the wait below could pass before the engine had touched the terminal.
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "a new terminal starts in line mode";
    Background engine({.argv = EngineArguments("s390x", dir.Path("qmp"), "-nographic -m 64M"),
                       .stdin_fd = pty.far.get(),
                       .stdout_fd = pty.far.get(),
                       .controlling_terminal = true});
    ASSERT_TRUE(Eventually([&] { return (pty.settings().c_lflag & ICANON) == 0; }))
        << engine.output();
    const termios raw = pty.settings();
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C still ends the engine";
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_NE(raw.c_oflag & OPOST, 0u);
    // With ISIG on, the quit and suspend characters would still raise signals, so they are
    // disabled one by one.
    EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
    EXPECT_EQ(raw.c_cc[VMIN], 1);

    ending.end(engine, pty.near.get());
    EXPECT_TRUE(engine.Wait().success()) << engine.output();
    // Read after the engine has exited, when its restoring must be done.
    const termios after = pty.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_cc[VQUIT], before.c_cc[VQUIT]);
    EXPECT_EQ(after.c_cc[VSUSP], before.c_cc[VSUSP]);
  }
}

}  // namespace
}  // namespace tormel::test
