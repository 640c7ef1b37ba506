#include "test/engine/linux_guest.h"

#include <gmock/gmock.h>

#include <algorithm>

#include "engine/hw/s390x/loader.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kMiB = 1 << 20;

// What the engine needs of the guest before any processor runs it: a kernel that the loader takes
// as a Linux image, and a RAM disk that cpio itself reads back.
TEST(LinuxGuestTest, DebiansKernelAndTheRamDiskAreWhatTheEngineTakes) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest();
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  const std::string archive = Must(ReadFile(guest->initramfs));
  EXPECT_THAT(RunTool({"cpio", "--list", "--quiet"}, archive),
              ::testing::AllOf(HasSubstr("init\n"), HasSubstr("bin/busybox\n")));
  const std::string init = RunTool({"cpio", "--extract", "--to-stdout", "--quiet", "init"}, archive);
  EXPECT_THAT(init, HasSubstr(fmt::format("echo {}\n", kLinuxGuestMarker)));
  EXPECT_THAT(init, HasSubstr("exec sh\n"));

  using engine::s390x::KernelImage;
  // Debian's kernel takes command lines of 4096 bytes, the terminating zero among them.
  struct Case {
    size_t append;
    bool fits;
  };
  for (const Case c : {Case{4095, true}, Case{4096, false}}) {
    SCOPED_TRACE(c.append);
    engine::EngineError error;
    const std::optional<KernelImage> image = KernelImage::prepare(
        {guest->kernel, guest->initramfs, std::string(c.append, 'x')}, 512 * kMiB, error);
    ASSERT_EQ(image.has_value(), c.fits) << error.message();
    if (!image) {
      EXPECT_THAT(error.message(), HasSubstr("4096"));
      continue;
    }
    EXPECT_EQ(image->format(), KernelImage::Format::kLinux);
    EXPECT_EQ(image->psw().address, engine::s390x::kLinuxEntry);
    EXPECT_EQ(image->initrd_address() % kMiB, 0u);
    EXPECT_GE(image->initrd_address(), Must(ReadFile(guest->kernel)).size());
  }
}

// Modules come with what they need, each after what it needs and once; the script goes in beside
// /init; and each distinct RAM disk is a file of its own that a second call does not rewrite.
TEST(LinuxGuestTest, TheRamDiskCarriesTheModulesInTheOrderTheyLoad) {
  const LinuxGuestOptions options{.modules = {"virtio_scsi", "sr_mod", "sd_mod", "virtio-net"},
                                  .init = "echo from the test\n"};
  const Result<LinuxGuest> guest = PrepareLinuxGuest(options);
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  const std::string archive = Must(ReadFile(guest->initramfs));
  EXPECT_THAT(RunTool({"cpio", "--extract", "--to-stdout", "--quiet", "script"}, archive),
              "echo from the test\n");
  const std::string init = RunTool({"cpio", "--extract", "--to-stdout", "--quiet", "init"}, archive);
  std::vector<std::string> loaded;
  for (std::string_view line : Split(init, '\n')) {
    if (!line.starts_with("insmod ")) continue;
    const std::string file(Fields(line).at(1));
    loaded.push_back(BaseName(file));
    EXPECT_THAT(RunTool({"cpio", "--list", "--quiet"}, archive), HasSubstr(file.substr(1) + "\n"));
  }
  const auto at = [&](std::string_view module) {
    return std::find(loaded.begin(), loaded.end(), module) - loaded.begin();
  };
  // Each pair: the first is needed by the second.
  const std::pair<std::string_view, std::string_view> needs[] = {
      {"scsi_common.ko", "scsi_mod.ko"},   {"scsi_mod.ko", "virtio_scsi.ko"},
      {"scsi_mod.ko", "sd_mod.ko"},        {"cdrom.ko", "sr_mod.ko"},
      {"failover.ko", "net_failover.ko"},  {"net_failover.ko", "virtio_net.ko"},
      {"crc_t10dif.ko", "sd_mod.ko"},
  };
  for (const auto& [first, then] : needs) {
    SCOPED_TRACE(fmt::format("{} before {}", first, then));
    ASSERT_LT(at(then), std::ssize(loaded));
    EXPECT_LT(at(first), at(then));
  }
  EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "scsi_mod.ko"), 1);
  const size_t marker = init.find(fmt::format("echo {}\n", kLinuxGuestMarker));
  ASSERT_NE(marker, init.npos);
  EXPECT_GT(marker, init.rfind("insmod "));
  EXPECT_LT(marker, init.find("sh /script\n"));

  const struct stat before = Must(StatFile(guest->initramfs));
  const LinuxGuest again = Must(PrepareLinuxGuest(options));
  EXPECT_EQ(again.initramfs, guest->initramfs);
  EXPECT_EQ(Must(StatFile(again.initramfs)).st_ino, before.st_ino);
  const LinuxGuest other = Must(PrepareLinuxGuest({.modules = options.modules}));
  EXPECT_NE(other.initramfs, guest->initramfs);
  EXPECT_EQ(Must(PrepareLinuxGuest()).initramfs, Must(PrepareLinuxGuest()).initramfs);

  const Result<LinuxGuest> unknown = PrepareLinuxGuest({.modules = {"no_such_module"}});
  ASSERT_FALSE(unknown.ok());
  EXPECT_THAT(unknown.error().message(), HasSubstr("no_such_module"));
}

}  // namespace
}  // namespace tormel::test
