#include <gmock/gmock.h>

#include <regex>

#include <string>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/engine/linux_guest.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// A kernel boots in tens of seconds here, longer on a machine that runs every test at once.
constexpr Duration kBootPatience = 240s;

// The guest's modules load in the order /init gives, before the marker, and the test's script
// runs after it and ends the guest.
TEST(LinuxDiskTest, TheModulesLoadAndTheScriptEndsTheGuest) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest(
      {.modules = {"virtio_blk", "virtio_scsi", "sd_mod", "sr_mod", "virtio_net"},
       .init = "echo modules: $(cut -d' ' -f1 /proc/modules | sort | tr '\\n' ' ')\n"
               "poweroff -f\n"});
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  RunningLinuxGuest run(*guest, {});
  try {
    run.ReadUntil(kLinuxGuestMarker, kBootPatience);
    run.ReadUntil("modules: ", kBootPatience);
    run.ReadUntil("\n", kBootPatience);
  } catch (const std::runtime_error& failure) {
    FAIL() << failure.what();
  }
  EXPECT_THAT(run.console(), Not(ContainsRegex("insmod [a-z0-9_]+ failed")));
  const std::string_view shown = run.console();
  const size_t line = shown.find("modules: ");
  const std::vector<std::string_view> modules =
      Fields(shown.substr(line, shown.find('\n', line) - line));
  EXPECT_THAT(modules, IsSupersetOf({"virtio_blk", "virtio_scsi", "sd_mod", "sr_mod",
                                     "virtio_net", "net_failover", "scsi_mod"}));
  const Result<ExitStatus> ended = run.Wait(kBootPatience);
  ASSERT_TRUE(ended.ok()) << ended.error() << "\n" << run.console();
  EXPECT_TRUE(ended->success()) << ended->ToString() << "\n" << run.output();
}

const std::vector<std::string> kDiskModules = {"virtio_blk", "virtio_scsi", "sd_mod", "sr_mod",
                                               "isofs", "crc32c_generic", "ext4"};
constexpr std::string_view kScriptDone = "TORMEL-SCRIPT-DONE";

// The guest writes one MiB of this at 40 MiB into a disk, beyond the file system on it.
constexpr std::string_view kPatternCommand = "yes tormel-pattern | head -c 1048576";
std::string Pattern() {
  std::string pattern;
  while (pattern.size() < (1 << 20)) pattern += "tormel-pattern\n";
  pattern.resize(1 << 20);
  return pattern;
}

// Boots the guest with the disk modules and `devices`, runs `script` and powers off; returns what
// the console showed after the marker, and leaves what the engine said in `engine_said`. Fails the
// test when the guest does not get through.
std::string RunScript(const std::vector<std::string>& devices, const std::string& script,
                      std::string* engine_said = nullptr) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest(
      {.modules = kDiskModules,
       .init = fmt::format("{}\necho {}\npoweroff -f\n", script, kScriptDone)});
  if (guest.Is(ErrNoArchive)) throw std::runtime_error(guest.error().message());
  if (!guest.ok()) throw std::runtime_error(guest.error().message());
  RunningLinuxGuest run(*guest, devices);
  run.ReadUntil(kLinuxGuestMarker, kBootPatience);
  run.ReadUntil(fmt::format("\n{}", kScriptDone), kBootPatience);
  const Result<ExitStatus> ended = run.Wait(kBootPatience);
  if (!ended.ok() || !ended->success()) {
    throw std::runtime_error(fmt::format("the engine did not end well: {}\n{}",
                                         ended.ok() ? ended->ToString() : ended.error().message(),
                                         run.output()));
  }
  if (engine_said != nullptr) *engine_said = run.output();
  std::string shown = run.console().substr(run.console().find(kLinuxGuestMarker));
  return ReplaceAll(shown, "\r\n", "\n");
}

std::vector<std::string> VirtioBlk(const std::string& file, std::string_view format,
                                   std::string_view more = "") {
  return {"-drive", fmt::format("if=none,id=drv-disk0,file={},format={}{}", file, format, more),
          "-device", "virtio-blk-ccw,drive=drv-disk0,devno=fe.0.0200"};
}

bool ArchiveReachable() {
  const Result<LinuxGuest> guest = PrepareLinuxGuest({.modules = kDiskModules});
  return !guest.Is(ErrNoArchive);
}

class LinuxDiskGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ArchiveReachable()) GTEST_SKIP() << ErrNoArchive.text();
  }
  TempDir dir_;
};

// A qcow2 image as /dev/vda: the guest makes a file system, writes a file and a raw pattern with
// direct I/O; qemu-img finds the image sound and the pattern where the guest put it, and a
// second boot reads both back.
TEST_F(LinuxDiskGuestTest, VdaOnQcow2KeepsWhatTheGuestWrote) {
  const std::string image = dir_.Path("disk.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", image, "64M"});
  const std::string wrote = RunScript(VirtioBlk(image, "qcow2"), fmt::format(R"sh(
cat /sys/block/vda/size /sys/block/vda/ro | tr '\n' ' '; echo
mkdir -p /mnt && mke2fs -q /dev/vda 32768 && mount -t ext2 /dev/vda /mnt && echo hello from the guest >/mnt/file &&
  umount /mnt && echo FILE-WRITTEN
{} >/tmp/pattern && dd if=/tmp/pattern of=/dev/vda bs=1M seek=40 oflag=direct conv=fsync &&
  echo PATTERN-WRITTEN
)sh", kPatternCommand));
  EXPECT_THAT(wrote, HasSubstr("131072 0 \n"));  // 64 MiB in 512-byte sectors, writable
  EXPECT_THAT(wrote, HasSubstr("FILE-WRITTEN"));
  EXPECT_THAT(wrote, HasSubstr("PATTERN-WRITTEN"));

  EXPECT_THAT(RunTool({"qemu-img", "check", image}), HasSubstr("No errors were found"));
  const std::string raw = dir_.Path("disk.raw");
  RunTool({"qemu-img", "convert", "-O", "raw", image, raw});
  const std::string bytes = Must(ReadFile(raw));
  ASSERT_EQ(bytes.size(), 64u << 20);
  EXPECT_TRUE(bytes.substr(40 << 20, 1 << 20) == Pattern());
  EXPECT_EQ(bytes.find_first_not_of('\0', 41 << 20), std::string::npos);

  const std::string read = RunScript(VirtioBlk(image, "qcow2"), fmt::format(R"sh(
mkdir -p /mnt && mount -t ext2 -o ro /dev/vda /mnt && cat /mnt/file
[ "$(dd if=/dev/vda bs=1M skip=40 count=1 iflag=direct 2>/dev/null | md5sum)" = \
  "$({} | md5sum)" ] && echo PATTERN-READ
)sh", kPatternCommand));
  EXPECT_THAT(read, HasSubstr("\nhello from the guest\n"));
  EXPECT_THAT(read, HasSubstr("PATTERN-READ"));
}

// On two processors, the guest's discard of a range of /dev/vda reaches the qcow2 image as zero
// clusters: the range reads back as zeros, its neighbours keep their data, and qemu-img finds the
// image sound and maps the range as zeros.
TEST_F(LinuxDiskGuestTest, DiscardOnVdaLeavesZeroClustersInTheQcow2Image) {
  const std::string image = dir_.Path("disk.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", image, "64M"});
  std::vector<std::string> devices = VirtioBlk(image, "qcow2");
  devices.insert(devices.end(), {"-smp", "2"});
  const std::string shown = RunScript(devices, fmt::format(R"sh(
echo cpus=$(grep -c "^processor " /proc/cpuinfo) discard=$(cat /sys/block/vda/queue/discard_max_bytes)
{0} >/tmp/pattern
for at in 8 9 10 11; do dd if=/tmp/pattern of=/dev/vda bs=1M seek=$at oflag=direct 2>/dev/null; done
blkdiscard -o 8388608 -l 2097152 /dev/vda && echo DISCARDED
[ "$(dd if=/dev/vda bs=1M skip=8 count=2 iflag=direct 2>/dev/null | md5sum)" = \
  "$(dd if=/dev/zero bs=1M count=2 2>/dev/null | md5sum)" ] && echo ZEROS-READ
[ "$(dd if=/dev/vda bs=1M skip=11 count=1 iflag=direct 2>/dev/null | md5sum)" = \
  "$(md5sum </tmp/pattern)" ] && echo NEIGHBOUR-READ
)sh",
                                                           kPatternCommand));
  EXPECT_THAT(shown, ContainsRegex("cpus=2 discard=[1-9]"));
  EXPECT_THAT(shown, HasSubstr("DISCARDED"));
  EXPECT_THAT(shown, HasSubstr("ZEROS-READ"));
  EXPECT_THAT(shown, HasSubstr("NEIGHBOUR-READ"));

  EXPECT_THAT(RunTool({"qemu-img", "check", image}), HasSubstr("No errors were found"));
  const std::string raw = dir_.Path("disk.raw");
  RunTool({"qemu-img", "convert", "-O", "raw", image, raw});
  const std::string bytes = Must(ReadFile(raw));
  EXPECT_EQ(bytes.substr(8 << 20, 2 << 20), std::string(2 << 20, '\0'));
  EXPECT_TRUE(bytes.substr(10 << 20, 1 << 20) == Pattern());
  EXPECT_TRUE(bytes.substr(11 << 20, 1 << 20) == Pattern());
  // Every piece of the map within the discarded range reads as zeros without data behind it.
  const std::string map = RunTool({"qemu-img", "map", "--output=json", image});
  const std::regex entry(R"re("start": (\d+), "length": (\d+).*"zero": (true|false), "data": (true|false))re");
  int pieces = 0;
  for (std::string_view line : Split(map, '\n')) {
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_search(line.begin(), line.end(), match, entry)) continue;
    const uint64_t start = std::stoull(match[1].str());
    const uint64_t length = std::stoull(match[2].str());
    if (start + length <= (8u << 20) || start >= (10u << 20)) continue;
    ++pieces;
    EXPECT_EQ(match[3].str(), "true") << line;
    EXPECT_EQ(match[4].str(), "false") << line;
  }
  EXPECT_GT(pieces, 0) << map;
}

// A guest that reboots finds its disk again: the reset takes the devices back to their state
// before any driver, and the kernel that loads next brings them up afresh and reads what the
// first one wrote.
TEST_F(LinuxDiskGuestTest, AfterARebootTheGuestFindsItsDiskAgain) {
  const std::string image = dir_.Path("disk.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", image, "16M"});
  const std::string shown = RunScript(VirtioBlk(image, "qcow2"), R"sh(
if [ "$(head -c 11 /dev/vda)" = tormel-boot ]; then
  echo SECOND-BOOT
else
  echo tormel-boot | dd of=/dev/vda bs=512 count=1 conv=sync,fsync 2>/dev/null && echo FIRST-BOOT
  reboot -f
fi
)sh");
  const size_t first = shown.find("FIRST-BOOT");
  ASSERT_NE(first, std::string::npos) << shown;
  const size_t second = shown.find("SECOND-BOOT", first);
  ASSERT_NE(second, std::string::npos) << shown;
  EXPECT_NE(shown.find(kLinuxGuestMarker, first), std::string::npos);
  EXPECT_THAT(RunTool({"qemu-img", "check", image}), HasSubstr("No errors were found"));
}

// A drive opened read-only is a read-only disk to the guest, whose writes change nothing.
TEST_F(LinuxDiskGuestTest, AReadOnlyDriveTakesNoWrite) {
  const std::string image = dir_.Path("disk.img");
  const std::string pattern = Pattern();
  const std::string content = pattern + std::string(1 << 20, 'x');
  ASSERT_TRUE(WriteFile(image, content).ok());
  const std::string shown = RunScript(VirtioBlk(image, "raw", ",readonly=on"), fmt::format(R"sh(
echo ro=$(cat /sys/block/vda/ro)
[ "$(dd if=/dev/vda bs=1M count=1 iflag=direct 2>/dev/null | md5sum)" = "$({} | md5sum)" ] &&
  echo PATTERN-READ
dd if=/dev/zero of=/dev/vda bs=4k count=1 oflag=direct conv=fsync && echo WRITE-TAKEN
blockdev --setrw /dev/vda; dd if=/dev/zero of=/dev/vda bs=4k count=1 oflag=direct conv=fsync &&
  echo FORCED-WRITE-TAKEN
)sh", kPatternCommand));
  EXPECT_THAT(shown, HasSubstr("ro=1\n"));
  EXPECT_THAT(shown, HasSubstr("PATTERN-READ"));
  EXPECT_THAT(shown, Not(HasSubstr("WRITE-TAKEN")));
  EXPECT_EQ(Must(ReadFile(image)), content);
}

// Through virtio-scsi, a raw image as /dev/sda that takes the guest's writes where it puts them,
// and an ISO image made by xorriso as /dev/sr0 that the guest mounts and cannot write.
TEST_F(LinuxDiskGuestTest, ScsiDiskAndCdThroughVirtioScsi) {
  const std::string disk = dir_.Path("data.img");
  const std::string content = Pattern() + std::string(15 << 20, '\0');
  ASSERT_TRUE(WriteFile(disk, content).ok());
  dir_.Write("cd/hello.txt", "hello from the medium\n");
  dir_.Write("cd/sub/big.bin", Pattern());
  const std::string iso = dir_.Path("tools.iso");
  RunTool({"xorriso", "-as", "mkisofs", "-quiet", "-R", "-V", "TORMELCD", "-o", iso,
           dir_.Path("cd")});
  const std::string iso_before = Must(ReadFile(iso));

  // Under -d unimp the engine names each SCSI command it does not answer.
  std::string engine_said;
  const std::string shown = RunScript(
      {"-d", "unimp",
       "-drive", fmt::format("if=none,id=drv-disk1,file={},format=raw", disk),
       "-device", "virtio-scsi-ccw,id=scsi-disk1,devno=fe.0.0201",
       "-device", "scsi-hd,drive=drv-disk1,bus=scsi-disk1.0",
       "-drive", fmt::format("if=none,id=drv-cd,file={},format=raw,readonly=on,media=cdrom", iso),
       "-device", "virtio-scsi-ccw,id=scsi-cd,devno=fe.0.0202",
       "-device", "scsi-cd,drive=drv-cd,bus=scsi-cd.0"},
      fmt::format(R"sh(
dmesg | grep sr0
echo sda=$(cat /sys/block/sda/size)/$(cat /sys/block/sda/ro) sr0=$(cat /sys/block/sr0/size)/$(cat /sys/block/sr0/ro)
[ "$(dd if=/dev/sda bs=1M count=1 iflag=direct 2>/dev/null | md5sum)" = "$({} | md5sum)" ] &&
  echo SDA-READ
dd if=/dev/sda of=/dev/sda bs=1M count=1 seek=9 oflag=direct conv=fsync && echo SDA-WRITTEN
mkdir -p /mnt && mount -t iso9660 -o ro /dev/sr0 /mnt && cat /mnt/hello.txt
[ "$(md5sum </mnt/sub/big.bin)" = "$({} | md5sum)" ] && echo CD-FILE-READ
umount /mnt
dd if=/dev/zero of=/dev/sr0 bs=2048 count=1 conv=fsync && echo CD-WRITTEN
)sh",
                  kPatternCommand, kPatternCommand),
      &engine_said);
  EXPECT_THAT(shown, HasSubstr(fmt::format("sda=32768/0 sr0={}/1\n", iso_before.size() / 512)));
  EXPECT_THAT(shown, HasSubstr("SDA-READ"));
  EXPECT_THAT(shown, HasSubstr("[sr0] scsi3-mmc drive: 4x/4x"));
  EXPECT_THAT(shown, HasSubstr("SDA-WRITTEN"));
  EXPECT_THAT(shown, HasSubstr("\nhello from the medium\n"));
  EXPECT_THAT(shown, HasSubstr("CD-FILE-READ"));
  EXPECT_THAT(shown, Not(HasSubstr("CD-WRITTEN")));
  // Every command the CD driver sent, the table of contents, the configuration, the disc and
  // track information and the media events among them, was one the drive knows.
  EXPECT_THAT(engine_said, Not(HasSubstr("scsi-cd: SCSI command"))) << engine_said;

  const std::string after = Must(ReadFile(disk));
  ASSERT_EQ(after.size(), content.size());
  EXPECT_TRUE(after.substr(0, 9 << 20) == content.substr(0, 9 << 20));
  EXPECT_TRUE(after.substr(9 << 20, 1 << 20) == Pattern());
  EXPECT_TRUE(after.substr(10 << 20) == content.substr(10 << 20));
  EXPECT_TRUE(Must(ReadFile(iso)) == iso_before);
}

// The balloon of the command lines binds Debian's driver, which takes both features it offers and
// keeps running while the guest frees pages for it to report.
TEST(LinuxBalloonTest, TheDriverTakesTheBalloonAndItsFeatures) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest(
      {.modules = {"virtio_balloon"},
       .init = fmt::format(R"sh(
cd /sys/bus/virtio/drivers/virtio_balloon && for device in virtio*; do
  echo balloon=$device features=$(cat $device/features)
done
dd if=/dev/zero of=/tmp/fill bs=1M count=64 2>/dev/null && rm /tmp/fill && sleep 3
echo {}
poweroff -f
)sh",
                           kScriptDone)});
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();
  RunningLinuxGuest run(
      *guest, {"-device", "virtio-balloon-ccw,free-page-reporting=on,deflate-on-oom=on"});
  try {
    run.ReadUntil(fmt::format("\n{}", kScriptDone), kBootPatience);
  } catch (const std::runtime_error& failure) {
    FAIL() << failure.what();
  }
  // The features as the driver took them, bit 0 first: deflate on OOM is 2, page reporting 5.
  EXPECT_THAT(run.console(), ContainsRegex("balloon=virtio[0-9]+ features=[01]{2}1[01]{2}1"));
  const Result<ExitStatus> ended = run.Wait(kBootPatience);
  ASSERT_TRUE(ended.ok()) << ended.error();
  EXPECT_TRUE(ended->success()) << run.output();
}

}  // namespace
}  // namespace tormel::test
