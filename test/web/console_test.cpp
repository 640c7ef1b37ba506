// An Execution Space's console in a browser against a real daemon and the real System/370 engine,
// whose guest asks for a name and answers. The guest's volume is assembled here; the browser side
// is browser/console.mjs.
#include <string>

#include "pkg/base/path.h"
#include "pkg/base/process.h"
#include "test/engine/guest_programs.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;

TEST(ConsoleInBrowser, ShowsTheBacklogAnswersTakesAPasteAndReconnectsWithoutDoubling) {
  if (!LookPath("chromium").ok()) GTEST_SKIP() << "needs Debian's chromium";
  const TempDir dir;
  const std::string volume = dir.Write("guest/asker.ckd", IplVolume(NameGuest()));
  Command browser = ToolCommand({"node", JoinPath(TORMEL_WEB_DIR, "browser/console.mjs")});
  browser.env.push_back("TORMEL_VOLUME=" + volume);
  browser.env.push_back("TORMEL_BIN=" + DirName(BuiltProgram("tormeld")));
  browser.env.push_back(std::string("TORMEL_ARTIFACTS=") + TORMEL_WEB_ARTIFACTS);
  browser.env.push_back("HOME=" + dir.path());
  browser.env.push_back("PATH=/usr/bin:/bin");
  const CommandOutput out = Must(RunCommand(Context().WithTimeout(std::chrono::minutes(5)), browser));
  if (out.status.code == 77) GTEST_SKIP() << out.out;
  EXPECT_EQ(out.status.code, 0) << out.out << out.err;
  EXPECT_THAT(out.out, HasSubstr("6 passed, 0 failed, 0 skipped")) << out.out;
}

}  // namespace
}  // namespace tormel::test
