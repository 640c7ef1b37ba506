#include "internal/cloudinit/osa_service.h"

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::cloudinit {
namespace {

constexpr char kGroupFile[] = "sys/bus/ccwgroup/drivers/qeth/group";
constexpr char kOnlineFile[] = "sys/bus/ccwgroup/devices/0.0.0600/online";
constexpr char kLayer2File[] = "sys/bus/ccwgroup/devices/0.0.0600/layer2";

// Runs the guest's script against a directory in place of sysfs, and stubs in place of its tools.
class OSAScript : public ::testing::Test {
 protected:
  OSAScript() {
    guest_.Write(kGroupFile, "");
    Stub("modprobe", 1);
    Stub("chzdev", 1);
  }

  void Stub(std::string_view tool, int status) {
    guest_.Write(fmt::format("bin/{}", tool),
                 fmt::format("#!/bin/sh\necho {} \"$@\" >>{}\nexit {}\n", tool,
                             guest_.Path("calls"), status),
                 0700);
  }

  void Run() {
    const std::string script = fmt::format("PATH={}:/usr/bin\n", guest_.Path("bin")) +
                               ReplaceAll(kOSAScript, "/sys/", guest_.Path("sys") + "/");
    test::RunTool({"sh", guest_.Write("script", script), "0.0.0600:0.0.0601:0.0.0602"});
  }

  std::string Content(std::string_view name) { return ReadFile(guest_.Path(name)).value_or(""); }

  test::TempDir guest_;
};

TEST_F(OSAScript, LeavesTheWorkToChzdevWhenThatSucceeds) {
  Stub("chzdev", 0);
  Run();
  EXPECT_EQ(Content("calls"),
            "modprobe qeth_l2\nmodprobe qeth\n"
            "chzdev --enable --yes qeth 0.0.0600:0.0.0601:0.0.0602 layer2=1\n");
  EXPECT_EQ(Content(kGroupFile), "");
}

TEST_F(OSAScript, OtherwiseGroupsTheChannelsInTheDriversSyntax) {
  Run();
  EXPECT_EQ(Content(kGroupFile), "0.0.0600,0.0.0601,0.0.0602\n");
}

TEST_F(OSAScript, BringsAGroupedAdapterOnlineOnce) {
  guest_.Write(kOnlineFile, "0\n");
  Run();
  EXPECT_EQ(Content(kLayer2File), "1\n");
  EXPECT_EQ(Content(kOnlineFile), "1\n");

  guest_.Write(kLayer2File, "untouched");
  Run();
  EXPECT_EQ(Content(kLayer2File), "untouched");
  EXPECT_EQ(Content("calls"), "");
}

TEST_F(OSAScript, GoesOnWhenTheLayerCannotBeSet) {
  guest_.Write(kOnlineFile, "0\n");
  ASSERT_OK(MakeDirs(guest_.Path(kLayer2File)));
  Run();
  EXPECT_EQ(Content(kOnlineFile), "1\n");
}

}  // namespace
}  // namespace tormel::cloudinit
