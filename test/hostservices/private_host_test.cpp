#include "test/hostservices/private_host.h"

#include <sys/mount.h>

#include "pkg/base/file.h"
#include "test/hostservices/service_fixture.h"

namespace tormel::test {
namespace {

using PrivateHostTest = ServiceFixture;

TEST_F(PrivateHostTest, NothingRunsOnceADirectoryIsTheMachinesAgain) {
  Must(host->CheckPrivate());
  ASSERT_EQ(umount("/var/mail"), 0);
  EXPECT_THAT(host->CheckPrivate(), FailsWith("/var/mail is not private; refusing to go on"));
  EXPECT_ANY_THROW(host->Run({"true"}));
}

TEST_F(PrivateHostTest, TheMachineKeepsItsAccounts) {
  AddUser("tormel-test-only");
  EXPECT_NE(access("/var/lib", W_OK), 0);
  EXPECT_NE(access("/bin/systemctl", X_OK), 0);
  host.reset();
  EXPECT_THAT(Must(ReadFile("/etc/passwd")), Not(HasSubstr("tormel-test-only")));
  EXPECT_FALSE(FileExists("/home/tormel-test-only"));
}

}  // namespace
}  // namespace tormel::test
