/*
 * Pins how Resolve joins volume names to a directory pool, which names it refuses and which pools
 * it does not find.
 */
#include "internal/launcher/launch_paths.h"

#include "test/support/expect.h"

namespace tormel::launcher {
namespace {

using test::FailsWith;

TEST(Resolve, StaysInsideADirectoryPool) {
  domain::Node node;
  node.StoragePools = {{.Name = "pool", .Kind = domain::kPoolDir, .Path = "/srv//pool/"},
                       {.Name = "san", .Kind = domain::kPoolISCSI, .Path = "/srv/san"}};

  EXPECT_EQ(test::Must(Resolve(node, "pool", "sub/disk.img")), "/srv/pool/sub/disk.img");
  EXPECT_EQ(test::Must(Resolve(node, "pool", "/etc/passwd")), "/srv/pool/etc/passwd");
  // An empty name and "." give the root itself, which is refused too. "../pool2/disk.img" shares
  // the text /srv/pool with the root, but not the slash after it.
  for (std::string volume : {"../x", "", ".", "a/../..", "../pool2/disk.img"}) {
    EXPECT_THAT(Resolve(node, "pool", volume),
                FailsWith("volume \"" + volume + "\" escapes storage pool \"pool\""));
  }
  for (std::string pool : {"san", "absent"}) {
    EXPECT_THAT(Resolve(node, pool, "disk.img"),
                FailsWith("no directory storage pool named \"" + pool + "\""));
  }
}

}  // namespace
}  // namespace tormel::launcher
