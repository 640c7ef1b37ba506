#include "test/hostservices/private_host.h"

#include <sys/mount.h>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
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

// userdel looks for processes of the account's uid on the whole machine. One that runs under the
// uid the machine's own numbering would give first, as another test's account or one of the
// machine's own may, must not keep a test's account from going.
TEST_F(PrivateHostTest, ProcessesOfOtherAccountsDoNotHoldATestsAccount) {
  const uid_t machine_first = 1000;
  Background other({.argv = {"/bin/sleep", "600"},
                    .credentials = Credentials{.uid = machine_first, .gid = machine_first}});
  AddUser("tormel-test-only");
  const uid_t uid = std::stoul(std::string(Trim(host->Run({"id", "-u", "tormel-test-only"}))));
  EXPECT_NE(uid, machine_first);
  EXPECT_GE(uid, uid_t{1000}) << "a test's account must not look like a system account";
  EXPECT_NO_THROW(host->Run({"userdel", "--remove", "tormel-test-only"}));
}

}  // namespace
}  // namespace tormel::test
