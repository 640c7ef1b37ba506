#include "pkg/rootsock/peer.h"

#include "test/support/captured_log.h"
#include "test/support/expect.h"

namespace tormel::rootsock {
namespace {

using ::testing::HasSubstr;

TEST(Admission, RootAndTheSocketGroupNeedNoLookup) {
  std::vector<std::pair<uid_t, gid_t>> lookups;
  const Admission admission{.SocketGID = 50, .PeerAllowed = [&](uid_t uid, gid_t gid) {
                              lookups.emplace_back(uid, gid);
                              return uid == 1001;
                            }};
  EXPECT_TRUE(admission.PeerPermitted(0, 7));
  EXPECT_TRUE(admission.PeerPermitted(1000, 50));
  EXPECT_TRUE(admission.PeerPermitted(1001, 7));
  // User 50 is not group 50, and group 0 does not make a peer root.
  EXPECT_FALSE(admission.PeerPermitted(50, 0));
  // The first two peers caused no lookup, and the others were checked against group 50, not their
  // own.
  EXPECT_EQ(lookups, (decltype(lookups){{1001, 50}, {50, 50}}));
}

TEST(Admission, APeerWithoutCredentialsIsRefused) {
  const test::CapturedLog log;
  EXPECT_FALSE(Admission().Admit(log.logger(), -1));
  EXPECT_THAT(log.text(), HasSubstr("level=WARN msg=\"could not read peer credentials; closing\" "
                                    "error=\"invalid argument\""));
}

}  // namespace
}  // namespace tormel::rootsock
