// An upload into a pool on a file system too small for it, explained in the console: the pool lives
// on a 1 MiB tmpfs mounted in the host services' private mount namespace.
#include <string>

#include "pkg/base/path.h"
#include "test/hostservices/service_fixture.h"
#include "test/support/loopback.h"

namespace tormel::test {
namespace {

class ConsoleUploadSpace : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped()) return;
    if (!LookPath("chromium").ok()) GTEST_SKIP() << "needs Debian's chromium";
  }
};

TEST_F(ConsoleUploadSpace, AFullPoolRefusesTheUploadWithItsReason) {
  const LoopbackPort port;
  host->Run({"mkdir", "-p", "/tmp/console/state", "/tmp/console/pool"});
  host->Run({"mount", "-t", "tmpfs", "-o", "size=1m", "tormel-small-pool", "/tmp/console/pool"});
  host->Write("/tmp/console/tormel-system-s390x",
              "#!/bin/sh\nexec " + PrivateHost::Program("tormel-system-s390x") + " \"$@\"\n");
  host->Write("/tmp/console/tormel-system-s370x",
              "#!/bin/sh\nexec " + PrivateHost::Program("tormel-system-s370x") + " \"$@\"\n");
  Background daemon(ToolCommand({PrivateHost::Program("tormeld"), "-listen",
                                 fmt::format("127.0.0.1:{}", port.number()), "-state-dir",
                                 "/tmp/console/state", "-tormel",
                                 "/tmp/console/tormel-system-s390x"}));
  ASSERT_TRUE(Eventually([&] {
    return daemon.output().find("msg=\"tormel api listening\"") != std::string::npos;
  })) << daemon.output();

  Command browser = ToolCommand({"node", JoinPath(TORMEL_WEB_DIR, "browser/nospace.mjs")});
  browser.env.push_back(fmt::format("TORMEL_URL=http://127.0.0.1:{}", port.number()));
  browser.env.push_back("TORMEL_POOL_DIR=/tmp/console/pool");
  browser.env.push_back("HOME=/tmp/console");
  browser.env.push_back("PATH=/usr/bin:/bin");
  const CommandOutput out = Must(RunCommand(Context().WithTimeout(std::chrono::minutes(3)), browser));
  EXPECT_EQ(out.status.code, 0) << out.out << out.err << "\nThe daemon wrote:\n" << daemon.output();
  EXPECT_THAT(out.out, HasSubstr("1 passed, 0 failed, 0 skipped"));
  // Nothing of the refused image is left to fill the pool.
  EXPECT_EQ(host->Run({"find", "/tmp/console/pool", "-type", "f"}), "");
}

}  // namespace
}  // namespace tormel::test
