#include "test/engine/linux_guest.h"

#include <gmock/gmock.h>

#include "engine/hw/s390x/loader.h"
#include "pkg/base/file.h"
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

}  // namespace
}  // namespace tormel::test
