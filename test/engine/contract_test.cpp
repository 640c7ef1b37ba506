#include <algorithm>
#include <filesystem>

#include "internal/launcher/golden_cases.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "pkg/ckd/qcow2.h"
#include "pkg/ckd/test_image.h"
#include "test/engine/running_engine.h"
#include "test/support/programs.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

namespace fs = std::filesystem;

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The smallest file that the engine's loader takes for a Linux kernel: its mark and a command
// line limit.
std::string LinuxImage() {
  std::string image(0x11000, '\0');
  image.replace(0x10008, 6, "S390EP");
  image[0x10430 + 6] = 0x10;  // 4096
  return image;
}

// Each file is a real image of the kind its name says, since the engines open their drives and
// load their kernels.
void MakeFiles(const launcher::GoldenCase& golden) {
  namespace fixture = ckd::fixture;
  // The golden volumes have two cylinders of 15 tracks; ECKD devices take tracks of 1 KiB or more.
  constexpr uint32_t kHeads = 15;
  constexpr uint32_t kTrackSize = 4096;
  std::vector<std::string> tracks = {fixture::Track(0, {"IPL1"}, kHeads)};
  tracks.resize(2 * kHeads);
  const std::string plain = fixture::PlainImage(tracks, kTrackSize, kHeads);
  for (const std::string& path : golden.Files) {
    Must(MakeDirs(fs::path(path).parent_path()));
    if (EndsWith(path, ".ckd")) {
      Must(WriteFile(path, plain));
    } else if (EndsWith(path, ".cckd")) {
      fixture::CompressedImage compressed{
          .cylinders = 2, .track_size = kTrackSize, .heads = kHeads};
      compressed.images[0] = fixture::StoredImage(fixture::Track(0, {"IPL1"}, kHeads), 1);
      Must(WriteFile(path, compressed.Build()));
    } else if (const size_t overlay = path.find(".es"); EndsWith(path, ".qcow2") &&
                                                        overlay != std::string::npos) {
      Must(ckd::CreateOverlay(path, path.substr(0, overlay), "cckd", plain.size()));
    } else if (EndsWith(path, "vmlinuz") || EndsWith(path, "ipl-kernel")) {
      Must(WriteFile(path, LinuxImage()));
    } else if (EndsWith(path, ".qcow2")) {
      RunTool({"qemu-img", "create", "-q", "-f", "qcow2", path, "1M"});
    } else {
      // Raw disks, media and secrets; FBA disks need at least eight blocks.
      Must(WriteFile(path, std::string(4096, '\0')));
    }
  }
}

// Whether a TCP server socket of a chardev or a TCP host forwarding rule of user networking has
// the port.
bool ListensOn(const std::vector<std::string>& arguments, uint16_t port) {
  return std::ranges::any_of(arguments, [&](const std::string& argument) {
    const bool forwarded = std::ranges::any_of(Split(argument, ','), [&](std::string_view item) {
      return item.starts_with("hostfwd=tcp:") &&
             item.find(fmt::format(":{}-", port)) != std::string_view::npos;
    });
    return forwarded || argument.find(fmt::format(",port={},", port)) != std::string::npos;
  });
}

// The first -device option of a disk device whose drive is an iSCSI LUN, which the engine does not open
// and so refuses; empty when there is none.
std::string DeviceOnIscsi(const std::vector<std::string>& arguments) {
  std::vector<std::string> luns;
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::string& value = arguments[i + 1];
    if (arguments[i] == "-drive" && value.find("file.driver=iscsi") != std::string::npos) {
      const size_t id = value.find("id=") + 3;
      luns.push_back(value.substr(id, value.find(',', id) - id));
    }
  }
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::string& value = arguments[i + 1];
    if (arguments[i] != "-device") continue;
    for (const std::string& lun : luns) {
      if (value.find("drive=" + lun + ",") != std::string::npos) return value;
    }
  }
  return "";
}

// The engines installed in bin/ of `prefix`, with the test's bridge helper in libexec/ as the
// installation's own. Returns the bin directory.
std::string Install(const std::string& prefix) {
  const fs::path bin = fs::path(prefix) / "bin";
  const fs::path libexec = fs::path(prefix) / "libexec";
  fs::create_directories(bin);
  fs::create_directories(libexec);
  for (const char* engine : {"tormel-system-s390x", "tormel-system-s370x"}) {
    fs::copy_file(BuiltProgram(engine), bin / engine);
  }
  fs::copy_file(BuiltProgram("tormel-test-bridge-helper"), libexec / "qemu-bridge-helper");
  return bin;
}

TEST(ContractTest, TheEnginesStartFromEveryGoldenCommandLine) {
  const TempDir temporary;
  const LoopbackPort ports[2];
  const launcher::GoldenSite site{
      .Dir = temporary.Path("a,b=c"),
      .EngineDir = Install(temporary.Path("inst,all")),
      .Ports = {ports[0].number(), ports[1].number()}};
  Must(MakeDirs(site.Dir));

  for (const launcher::GoldenCase& golden : launcher::GoldenCases(site)) {
    SCOPED_TRACE(golden.Name);
    MakeFiles(golden);
    const std::vector<std::string> arguments = Must(golden.Build());
    if (const std::string device = DeviceOnIscsi(arguments); !device.empty()) {
      const CommandOutput run = Must(RunCommand(Patiently(), {.argv = arguments}));
      EXPECT_EQ(run.status.code, 1);
      EXPECT_THAT(run.err, ::testing::HasSubstr(fmt::format(
                               "-device {}: iSCSI volumes are not opened by this engine yet\n",
                               device)));
      continue;
    }
    RunningEngine engine(arguments, golden.Paths.QMPSocket);

    EXPECT_TRUE(Must(qmp::VerifyInstanceToken(Patiently(), engine.monitor(),
                                              launcher::InstanceObjectID(golden.InstanceToken))));
    const bool incoming = std::ranges::count(arguments, "-incoming") != 0;
    EXPECT_EQ(engine.RunState(), incoming ? "inmigrate" : "prelaunch");
    EXPECT_OK(DialUnix(Patiently(), golden.Paths.ConsoleSocket));
    for (const LoopbackPort& port : ports) {
      EXPECT_EQ(port.Accepts(), ListensOn(arguments, port.number()));
    }

    EXPECT_OK(qmp::Quit(Patiently(), engine.monitor()));
    EXPECT_EQ(engine.child().Wait().code, 0) << engine.child().output();
    for (const auto& entry : fs::recursive_directory_iterator(site.Dir)) {
      EXPECT_FALSE(entry.is_socket()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace tormel::test
