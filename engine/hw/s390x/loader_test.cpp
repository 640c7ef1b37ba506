/*
 * Boots machines from kernel files built on the fly and checks what lands in guest storage, which
 * start PSW results and which error refuses a faulty file. The image builders return file
 * contents, the fixture writes them into a temporary directory, and the resulting paths go as
 * command line options to a rig that starts the machine. Files have to be on disk before the boot,
 * as the options carry just their paths. Two tests also overwrite storage and reset the machine,
 * to see the load repeated.
 */
#include "engine/hw/s390x/loader.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "engine/hw/s390x/css_rig.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kMiB = 1 << 20;

std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A Linux image of `size` bytes: the mark at 0x10008 and the command line limit at 0x10430.
std::vector<uint8_t> linux_image(uint64_t limit, size_t size = 0x12000) {
  std::vector<uint8_t> image(size, 0);
  // Marks every seventh byte with its offset divided by 8, so that a misplaced copy shows: offset
  // 56 holds 7.
  for (size_t i = 0; i < size; i += 7) image[i] = static_cast<uint8_t>(i >> 3);
  // Clears 0x10408 to 0x10507, so no pattern byte passes for a RAM disk address, a size or the
  // start of a command line. This has to follow the pattern, and `size` has to reach at least
  // 0x10508.
  std::ranges::fill_n(image.begin() + kInitrdStartAt, 0x100, 0);
  std::ranges::copy(std::string_view("S390EP"), image.begin() + kLinuxMagicAt);
  store_be<uint64_t>(&image[kCommandLineLimitAt], limit);
  return image;
}

// One program header and its contents. `memory_size` may exceed the bytes given; the surplus is
// the part the loader has to clear.
struct ElfSegment {
  uint32_t type;
  uint64_t address;
  std::vector<uint8_t> bytes;
  uint64_t memory_size;
};

// Lays out the header, then a 56-byte entry per segment, then the contents in the same order. With
// two segments the first contents start at 64 + 2 * 56 = 176. The default machine, 22, is the ELF
// number of s390x.
std::vector<uint8_t> elf_file(uint64_t entry, const std::vector<ElfSegment>& segments,
                              uint16_t machine = 22) {
  constexpr size_t kHeader = 64;
  constexpr size_t kEntry = 56;
  std::vector<uint8_t> file(kHeader + kEntry * segments.size(), 0);
  // The literal is split because "\x7fE" would read the E as a further hexadecimal digit. The last
  // three bytes say 64-bit, big-endian and version 1.
  std::ranges::copy(std::string_view("\x7f" "ELF\x02\x02\x01", 7), file.begin());
  store_be<uint16_t>(&file[16], 2);
  store_be<uint16_t>(&file[18], machine);
  store_be<uint64_t>(&file[24], entry);
  store_be<uint64_t>(&file[32], kHeader);
  store_be<uint16_t>(&file[54], kEntry);
  store_be<uint16_t>(&file[56], static_cast<uint16_t>(segments.size()));
  for (size_t i = 0; i < segments.size(); ++i) {
    // This pointer is good only until the insert below, which may move the vector's storage. All
    // fields of the entry are therefore written first, and the pointer is taken anew for each
    // segment.
    uint8_t* entry_at = &file[kHeader + i * kEntry];
    const ElfSegment& segment = segments[i];
    const uint64_t offset = file.size();
    store_be<uint32_t>(entry_at, segment.type);
    store_be<uint64_t>(entry_at + 8, offset);
    store_be<uint64_t>(entry_at + 16, 0xDEAD0000);  // virtual: the loader takes the physical
    store_be<uint64_t>(entry_at + 24, segment.address);
    store_be<uint64_t>(entry_at + 32, segment.bytes.size());
    store_be<uint64_t>(entry_at + 40, segment.memory_size);
    file.insert(file.end(), segment.bytes.begin(), segment.bytes.end());
  }
  return file;
}

class LoaderTest : public ::testing::Test {
 protected:
  std::string write(std::string_view name, const std::vector<uint8_t>& bytes) {
    return dir_.Write(name, text(bytes));
  }

  // `expect_failure` only goes to the rig; the caller still has to check ok() before it touches
  // storage.
  std::unique_ptr<CssRig> boot(std::vector<std::string> options, bool expect_failure = false) {
    return std::make_unique<CssRig>(std::move(options), "", expect_failure);
  }

  // An empty result compares unequal to any PSW, so a boot without a kernel start fails the
  // comparison.
  std::optional<InitialPsw> psw(CssRig& rig) { return rig.machine().machine().kernel_psw(); }

  std::vector<uint8_t> bytes(CssRig& rig, uint64_t address, size_t length) {
    return *rig.harness().memread(address, length);
  }

  test::TempDir dir_;
};

TEST_F(LoaderTest, LinuxImageGetsItsRamDiskAndCommandLine) {
  const std::vector<uint8_t> image = linux_image(4096);
  // The odd size, 1572869 bytes, shows whether the exact length is stored and copied rather than a
  // rounded one.
  std::vector<uint8_t> ram_disk(3 * kMiB / 2 + 5);
  for (size_t i = 0; i < ram_disk.size(); ++i) ram_disk[i] = static_cast<uint8_t>(i * 31);
  const std::string line = "root=/dev/ram0 console=ttysclp0";
  auto rig = boot({"-kernel", write("vmlinuz", image), "-initrd", write("initrd", ram_disk),
                   "-append", line});
  ASSERT_TRUE(rig->ok());
  EXPECT_EQ(psw(*rig), (InitialPsw{kPswMask64, 0x10000}));

  // The image lies at 0 apart from the parameters written into it.
  EXPECT_EQ(bytes(*rig, 0, kInitrdStartAt), std::vector(image.begin(), image.begin() + kInitrdStartAt));
  // 0x11480 is the command line's place plus the limit of 4096, the first byte no command line can
  // reach. From there 0xB80 bytes remain to the image's end at 0x12000.
  EXPECT_EQ(bytes(*rig, 0x11480, 0xB80), std::vector(image.begin() + 0x11480, image.end()));
  EXPECT_EQ(load_be<uint64_t>(rig->at(kInitrdStartAt)), kMiB);  // the next boundary above
  EXPECT_EQ(load_be<uint64_t>(rig->at(kInitrdSizeAt)), ram_disk.size());
  EXPECT_EQ(bytes(*rig, kMiB, ram_disk.size()), ram_disk);
  // Building the string from a pointer stops at the first zero, so this checks the terminator as
  // well as the text.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig->at(kCommandLineAt))), line);

  // A reset restores what the guest overwrote.
  std::ranges::fill_n(rig->at(0), 0x20000, 0xEE);
  std::ranges::fill_n(rig->at(kMiB), 64, 0xEE);
  EngineError error;
  ASSERT_TRUE(rig->machine().reset(error)) << error.message();
  EXPECT_EQ(bytes(*rig, 0, 0x100), std::vector(image.begin(), image.begin() + 0x100));
  EXPECT_EQ(bytes(*rig, kMiB, ram_disk.size()), ram_disk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig->at(kCommandLineAt))), line);
  EXPECT_EQ(rig->harness().execute("kernel-psw"), "ok 0000000180000000 0000000000010000");
}

TEST_F(LoaderTest, RamDiskGoesAboveALargeKernelOnAMebibyteBoundary) {
  // One byte past 2 MiB is enough to push the RAM disk up to 3 MiB.
  auto rig = boot({"-kernel", write("k", linux_image(0, 2 * kMiB + 1)), "-initrd",
                   write("i", std::vector<uint8_t>(10, 7))});
  ASSERT_TRUE(rig->ok());
  EXPECT_EQ(load_be<uint64_t>(rig->at(kInitrdStartAt)), 3 * kMiB);
  EXPECT_EQ(load_be<uint64_t>(rig->at(kInitrdSizeAt)), 10u);
}

TEST_F(LoaderTest, CommandLineLimitCountsTheTerminatingZero) {
  struct Case {
    // What the image holds at 0x10430. Zero selects the old limit of 896: 895 characters and the
    // terminator just fit, 896 make 897 bytes and do not.
    uint64_t limit_field;
    size_t length;
    bool fits;
  };
  const Case cases[] = {
      {4096, 4095, true}, {4096, 4096, false}, {0, 895, true}, {0, 896, false}, {2048, 3000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("limit {} length {}", c.limit_field, c.length));
    const std::string line(c.length, 'x');
    auto rig = boot({"-kernel", write("k", linux_image(c.limit_field)), "-append", line}, !c.fits);
    ASSERT_EQ(rig->ok(), c.fits) << rig->error();
    if (c.fits) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(rig->at(kCommandLineAt))), line);
    } else {
      // The message quotes the limit in force, not the field, so a field of zero is expected as
      // 896.
      const uint64_t limit = c.limit_field == 0 ? 896 : c.limit_field;
      EXPECT_THAT(rig->error(), HasSubstr(fmt::format("limit of {} bytes", limit)));
    }
  }
}

TEST_F(LoaderTest, ElfSegmentsLoadAtTheirPhysicalAddresses) {
  const std::vector<uint8_t> code = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> data(300, 0xAB);
  const std::string path =
      write("vmlinux", elf_file(0x20010, {{1, 0x20000, code, code.size()},
                                          {4, 0x30000, {9, 9, 9}, 3},  // a note: not loaded
                                          {1, 0x2100000, data, data.size() + 200}}));
  auto rig = boot({"-kernel", path});
  ASSERT_TRUE(rig->ok());
  // The entry lies beyond the eight code bytes at 0x20000, so it can only come from the ELF header
  // and not from a segment's start.
  EXPECT_EQ(psw(*rig), (InitialPsw{kPswMask64, 0x20010}));
  EXPECT_EQ(bytes(*rig, 0x20000, code.size()), code);
  EXPECT_EQ(bytes(*rig, 0x30000, 3), std::vector<uint8_t>(3, 0));
  EXPECT_EQ(bytes(*rig, 0x2100000, data.size()), data);

  // What the guest left in the uninitialised part is cleared by the next load.
  std::ranges::fill_n(rig->at(0x2100000 + data.size()), 200, 0x55);
  EngineError error;
  ASSERT_TRUE(rig->machine().reset(error)) << error.message();
  EXPECT_EQ(bytes(*rig, 0x2100000 + data.size(), 200), std::vector<uint8_t>(200, 0));
}

TEST_F(LoaderTest, OtherFilesLoadAtZeroAndStartAtTheirOwnAddress) {
  // The shape of a rating program: a PSW whose address says where the program begins.
  std::vector<uint8_t> image(0x10000 + 180, 0);
  store_be<uint32_t>(&image[0], 0x00080000);
  // Without its top bit, the addressing mode, this word gives 0x10000, the start expected below.
  // The mask is expected to be kPswMask64, not the one in the file.
  store_be<uint32_t>(&image[4], 0x80010000);
  for (size_t i = 0; i < 180; ++i) image[0x10000 + i] = static_cast<uint8_t>(0xA0 + i);
  auto rig = boot({"-kernel", write("rating", image)});
  ASSERT_TRUE(rig->ok());
  EXPECT_EQ(psw(*rig), (InitialPsw{kPswMask64, 0x10000}));
  EXPECT_EQ(bytes(*rig, 0, image.size()), image);
}

TEST_F(LoaderTest, MachineWithoutKernelHasNoKernelStart) {
  auto rig = boot({});
  ASSERT_TRUE(rig->ok());
  EXPECT_EQ(rig->harness().execute("kernel-psw"), "none");
}

// Each case spoils one thing and expects a message that points to it. The limits are those of 64
// MiB of storage.
TEST_F(LoaderTest, FaultyFilesAreRefusedByName) {
  const std::string image = write("k", linux_image(4096));
  const std::string raw = write("raw", std::vector<uint8_t>(64, 0));
  const std::string huge = dir_.Path("huge");
  // Resizing an empty file gives it its length without building 65 MiB of contents in memory.
  std::filesystem::resize_file(write("huge", {}), 65 * kMiB);
  const std::string big_disk = dir_.Path("big");
  // Alone this would fit, but the kernel's end rounds up to 1 MiB, which leaves exactly 63 MiB:
  // one byte too few.
  std::filesystem::resize_file(write("big", {}), 63 * kMiB + 1);
  const std::string missing = dir_.Path("missing");
  const std::string wrong_elf = write("elf", elf_file(0, {{1, 0, {1}, 1}}, 62));
  // The single byte in the file would fit at 63 MiB; the memory size of 2 MiB runs to 65 MiB, so
  // the check has to use the memory size.
  const std::string outside_elf = write("far", elf_file(0, {{1, 63 * kMiB, {1}, 2 * kMiB}}));
  const std::string tiny = write("tiny", {1, 2, 3});

  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-kernel", missing}, "-kernel " + missing + ": cannot read the file"},
      {{"-kernel", huge}, "-kernel " + huge + ": the file of 68157440 bytes does not fit in "
                          "storage of 67108864 bytes"},
      {{"-kernel", image, "-initrd", missing}, "-initrd " + missing + ": cannot read the file"},
      {{"-kernel", image, "-initrd", big_disk},
       "-initrd " + big_disk + ": the RAM disk of 66060289 bytes does not fit"},
      {{"-kernel", raw, "-append", "x"},
       "-kernel " + raw + ": the kernel has no Linux boot parameters for -initrd or -append"},
      {{"-kernel", wrong_elf}, "not a 64-bit big-endian ELF file for s390x"},
      {{"-kernel", outside_elf}, "ELF segment 0 at 0x3f00000 of 2097152 bytes does not fit"},
      {{"-kernel", tiny}, "too short to hold a start address"},
      {{"-initrd", image}, "-initrd " + image + ": requires -kernel"},
      {{"-append", "quiet"}, "-append: requires -kernel"},
  };
  for (const auto& [options, message] : cases) {
    // The rig is built anew for each case, so no error carries over to the next.
    auto rig = boot(options, true);
    EXPECT_FALSE(rig->ok()) << message;
    EXPECT_THAT(rig->error(), HasSubstr(message));
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
