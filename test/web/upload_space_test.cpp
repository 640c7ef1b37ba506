// An upload into a pool on a file system too small for it, explained in the console: the pool lives
// on a 1 MiB tmpfs mounted in the host services' private mount namespace.
#include <string>

#include "test/web/browser_fixture.h"

namespace tormel::test {
namespace {

class ConsoleUploadSpace : public BrowserFixture {};

TEST_F(ConsoleUploadSpace, AFullPoolRefusesTheUploadWithItsReason) {
  const LoopbackPort port;
  host->Run({"mkdir", "-p", "/tmp/console/state", "/tmp/console/pool"});
  host->Run({"mount", "-t", "tmpfs", "-o", "size=1m", "tormel-small-pool", "/tmp/console/pool"});
  const std::string engine = WriteEngines("/tmp/console");
  ASSERT_NO_FATAL_FAILURE(
      StartDaemon(DaemonCommand(port, {"-state-dir", "/tmp/console/state", "-tormel", engine})));

  const CommandOutput out =
      RunBrowser("nospace.mjs", port, "/tmp/console", {{"TORMEL_POOL_DIR", "/tmp/console/pool"}});
  EXPECT_EQ(out.status.code, 0) << out.out << out.err << "\nThe daemon wrote:\n"
                                << daemon->output();
  EXPECT_THAT(out.out, HasSubstr("1 passed, 0 failed, 0 skipped"));
  // Nothing of the refused image is left to fill the pool.
  EXPECT_EQ(host->Run({"find", "/tmp/console/pool", "-type", "f"}), "");
}

}  // namespace
}  // namespace tormel::test
