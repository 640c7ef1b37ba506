#include "internal/vnet/capture.h"

#include "internal/vnet/test_frames.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::vnet {
namespace {

using namespace test;

TEST(Capture, CutsFramesToTheSnapshotLength) {
  struct Case {
    uint32_t snap;
    size_t frame_size;
    const char* lengths;
  };
  for (const Case& c : {Case{0, 9014, "9014\t9014\n"}, Case{64, 100, "64\t100\n"}}) {
    TempDir dir;
    auto capture = Must(NewCapture(dir.Path("pcap"), c.snap));
    const std::string frame = MakeFrame(kBroadcast, Station('A'), c.frame_size);
    EXPECT_OK(capture->Write(AsBytes(frame)));
    EXPECT_OK(capture->Close());
    EXPECT_OK(capture->Write(AsBytes(frame))) << "does nothing once closed";
    EXPECT_EQ(
        RunTool({"tshark", "-r", dir.Path("pcap"), "-Tfields", "-eframe.cap_len", "-eframe.len"}),
        c.lengths);
  }
}

}  // namespace
}  // namespace tormel::vnet
