/*
 * Checks the image byte for byte against a layout written out by hand, and then through isoinfo,
 * which has to be installed, as an independent reader. A last test finds the limit of the root
 * directory. Expected bytes are mostly given as hex digits through Hex, at offsets counted in
 * sectors.
 */
#include "internal/cloudinit/iso9660.h"

#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::cloudinit {
namespace {

using test::Must;

constexpr size_t kSector = 2048;

std::string Hex(std::string_view digits) {
  return std::string(AsText(HexDecode(ReplaceAll(digits, " ", "")).value()));
}

TEST(ISO9660, LaysOutEveryByte) {
  const std::string image = Must(ISO9660("cidata", {{"meta-data", "abc"}, {"network-config", ""}},
                                         Must(Time::Parse("2026-12-31T23:59:58Z"))));

  // 2026 is 126 years after 1900, hence 7e; then come month 12, day 31 and 23:59:58.
  const std::string date = "7e 0c 1f 17 3b 3a 00";
  // Leaves off the last byte, the identifier, which is added below as 00 for the directory itself
  // and 01 for its parent. 22 is the length 34, and 14 is sector 20.
  const std::string root = "22 00 1400000000000014 0008000000000800" + date + "02 0000 01000001 01";
  const std::string now = std::string("2026123123595800") + '\0';
  // Applied in order over zeros, so a later entry may overwrite an earlier one, as TORMEL does
  // within the run of blanks. What no entry covers has to be zero.
  const std::pair<size_t, std::string> fields[] = {
      {16 * kSector, Hex("01") + "CD001" + Hex("01")},
      {16 * kSector + 8, std::string(32, ' ') + "CIDATA" + std::string(26, ' ')},
      {16 * kSector + 80, Hex("1700000000000017")},
      {16 * kSector + 120, Hex("01000001 01000001 00080800 0a0000000000000a 12000000")},
      {16 * kSector + 148, Hex("00000013")},
      {16 * kSector + 156, Hex(root + "00")},
      {16 * kSector + 190, std::string(813 - 190, ' ')},
      {16 * kSector + 318, "TORMEL"},
      {16 * kSector + 446, "TORMEL"},
      {16 * kSector + 574, "TORMEL"},
      {16 * kSector + 813, now + now + std::string(16, '0')},
      {16 * kSector + 864, now + Hex("01")},
      {17 * kSector, Hex("ff") + "CD001" + Hex("01")},
      {18 * kSector, Hex("01 00 14000000 0100")},
      {19 * kSector, Hex("01 00 00000014 0001")},
      {20 * kSector, Hex(root + "00" + root + "01")},
      {20 * kSector + 68,
       Hex("2c 00 1500000000000015 0300000000000003" + date + "00 0000 01000001 0b") +
           "meta-data;1"},
      {20 * kSector + 112,
       Hex("32 00 1600000000000016 0000000000000000" + date + "00 0000 01000001 10") +
           "network-config;1"},
      {21 * kSector, "abc"},
  };
  // 21 sectors before the files and one for each file, the empty one included.
  std::string expected(23 * kSector, '\0');
  for (const auto& [offset, bytes] : fields) expected.replace(offset, bytes.size(), bytes);

  ASSERT_EQ(image.size(), expected.size());
  // Goes byte by byte so that a failure names its place instead of printing the whole image.
  for (size_t i = 0; i < image.size(); ++i) {
    ASSERT_EQ(image[i], expected[i]) << "sector " << i / kSector << ", byte " << i % kSector;
  }
}

TEST(ISO9660, IsoinfoReadsFilesAroundTheSectorSize) {
  const std::vector<File> files = {{"over", std::string(kSector + 1, 'o')},
                                   {"empty", ""},
                                   {"exact", std::string(kSector, 'e')},
                                   {"last", "x"}};
  // The label of 40 letters is longer than its field, so isoinfo has to show the first 32, in
  // capitals.
  const std::string image = Must(ISO9660(std::string(40, 'l'), files));
  // 2049 bytes need two sectors; the other three files take one each.
  EXPECT_EQ(image.size(), (21 + 2 + 1 + 1 + 1) * kSector);

  test::TempDir dir;
  const std::string path = dir.Write("image.iso", image);
  EXPECT_THAT(test::RunTool({"isoinfo", "-d", "-i", path}),
              ::testing::HasSubstr("Volume id: " + std::string(32, 'L') + "\n"));
  for (const File& file : files) {
    EXPECT_EQ(test::RunTool({"isoinfo", "-i", path, "-x", "/" + file.Name + ";1"}), file.Data);
  }
}

TEST(ISO9660, RootDirectoryHoldsOneSector) {
  // Two records of 34 bytes and 45 of 44 fill it exactly.
  std::vector<File> files(45, {"meta-data", ""});
  EXPECT_OK(ISO9660("cidata", files));
  // This record takes just 36 bytes, but the sector has none left.
  files.push_back({"x", ""});
  EXPECT_THAT(ISO9660("cidata", files),
              test::FailsWith("cloud-init seed: 46 files do not fit one directory sector"));
}

}  // namespace
}  // namespace tormel::cloudinit
