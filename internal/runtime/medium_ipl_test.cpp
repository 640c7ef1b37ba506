/*
 * Checks the way from an ISO image to a loadable kernel, initrd and command line. The fixture
 * builds real images with xorriso in a temporary pool, and its tests read them back through
 * ReadMediumIPL or MediumIPLFor. One test rewrites bytes of a finished image to make false claims
 * about sizes. Two plain tests need no image: one feeds handmade directory records to
 * RockRidgeName, the other compares the parameters that WithOSA and WithDASD add.
 */
#include "internal/runtime/medium_ipl.h"

#include <sys/stat.h>

#include "internal/runtime/iso_reader.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/process.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Distinct bytes for each component, so that a mix-up shows.
std::string Component(char fill, size_t bytes) {
  std::string data(bytes, fill);
  // Every 509th byte is replaced by a running number, so offset 509 holds 1 and offset 1018 holds
  // 2. As 509 does not divide the 2048 bytes of a sector, the marks fall at different offsets in
  // neighbouring sectors, and sectors that are swapped or repeated change the content.
  for (size_t i = 0; i < bytes; i += 509) data[i] = char(i / 509);
  return data;
}

// Each test gets its own temporary directory with a pool for the images and a destination for the
// extracted files. The path members are initialised from `dir`, so `dir` has to be declared before
// them. SetUp then creates the two directories, which MakeISO and Read rely on.
class MediumTest : public ::testing::Test {
 protected:
  // An image of `files` (path to content) made by xorriso, with or without Rock Ridge names.
  std::string MakeISO(const std::map<std::string, std::string>& files, bool rock_ridge = true) {
    // The counter gives each image its own tree and file name, so that a test can build several
    // without files of one turning up in the next.
    const std::string tree = dir.Path(fmt::format("tree{}", ++images_));
    Must(MakeDirs(tree));
    for (const auto& [path, content] : files) {
      Must(MakeDirs(DirName(JoinPath(tree, path))));
      Must(WriteFile(JoinPath(tree, path), content));
    }
    const std::string image = JoinPath(pool, fmt::format("medium{}.iso", images_));
    std::vector<std::string> argv = {"/usr/bin/xorriso", "-as", "mkisofs", "-quiet", "-o", image};
    argv.push_back(rock_ridge ? "-R" : "--norock");
    argv.push_back(tree);
    const CommandOutput made = Must(RunCommand(ctx, {.argv = argv}));
    // The tool's own output is attached, because a failure to build the image would otherwise show
    // only as a confusing read error later.
    EXPECT_TRUE(made.status.success()) << made.out << made.err;
    return image;
  }
  Result<std::optional<MediumIPL>> Read(const std::string& image) {
    return ReadMediumIPL(image, destination);
  }

  const Context ctx;
  test::TempDir dir;
  const std::string pool = dir.Path("pool");
  const std::string destination = dir.Path("es");
  const std::string kernel = Component('k', 300000);
  const std::string initrd = Component('i', 70000);

 private:
  int images_ = 0;

 protected:
  void SetUp() override {
    Must(MakeDirs(pool));
    Must(MakeDirs(destination));
  }
};

// The image holds three descriptions, and the one expected to count is boot/generic.ins, ahead of
// its neighbour and of the one at the root. Its last two lines would replace the kernel if they
// were accepted, since a later line wins: one lacks the "0x", the other has four words. The two
// initrd lines are both valid, so the second is taken.
TEST_F(MediumTest, TakesTheComponentsThatTheDescriptionNames) {
  const std::string image = MakeISO({
      {"boot/generic.ins",
       "* a comment\n"
       "kernel.img 0x00000000\n"
       "initrd.old 0x00800000\n"
       "initrd.img 0x02000000\n"
       "parmfile 0x00010480\n"
       "ignored.img 00000000\n"
       "ignored.img 0x00000000 and more\n"},
      {"boot/other.ins", "other.img 0x00000000\n"},
      {"generic.ins", "rootonly.img 0x00000000\n"},
      {"boot/kernel.img", kernel},
      {"boot/initrd.img", initrd},
      {"boot/initrd.old", "old"},
      {"boot/parmfile", "  root=/dev/ram0\nro\n\nip=off  \n"},
      {"ignored.img", "not a kernel"},
  });
  const MediumIPL medium = *Must(Read(image));
  EXPECT_EQ(medium.Kernel, JoinPath(destination, "ipl-kernel"));
  EXPECT_EQ(medium.Initrd, JoinPath(destination, "ipl-initrd"));
  EXPECT_EQ(Must(ReadFile(medium.Kernel)), kernel);
  EXPECT_EQ(Must(ReadFile(medium.Initrd)), initrd) << "the last line of a kind wins";
  EXPECT_EQ(Must(StatFile(medium.Kernel)).st_mode & 07777, 0600u);
  // Line breaks become spaces and only the ends are trimmed, so the blank line after "ro" leaves
  // two spaces before "ip=off".
  EXPECT_EQ(medium.CommandLine, "root=/dev/ram0 ro  ip=off");
}

TEST_F(MediumTest, FindsTheDescriptionAndItsFilesWhereMediaPutThem) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> files;
    bool rock_ridge = true;
    std::string kernel;  // Expected content; empty for no medium IPL.
    std::string error;   // Expected failure.
    std::string command_line;
  };
  // The cases pair a layout of the medium with one of three outcomes: a kernel's content, an exact
  // failure, or neither, which stands for no description. A missing kernel is reported by its path
  // beside the description, even though the root was searched as well. The parameter file of 65537
  // bytes is dropped without failing the load, whereas a description of 13 + 70000 = 70013 bytes
  // is an error.
  const std::vector<Case> cases = {
      {"a description at the root naming a kernel beside it",
       {{"generic.ins", "vmlinuz 0x00000000\n"}, {"vmlinuz", "root kernel"}},
       true,
       "root kernel",
       "",
       ""},
      {"a kernel that only the root holds",
       {{"boot/generic.ins", "vmlinuz 0x00000000\n"}, {"vmlinuz", "root kernel"}},
       true,
       "root kernel",
       "",
       ""},
      {"a kernel in both places",
       {{"boot/generic.ins", "vmlinuz 0x00000000\n"},
        {"vmlinuz", "root"},
        {"boot/vmlinuz", "boot"}},
       true,
       "boot",
       "",
       ""},
      {"names in another case",
       {{"BOOT/Generic.INS", "VMLinuz 0x00000000\n"}, {"BOOT/vmlinuz", "k"}},
       true,
       "k",
       "",
       ""},
      {"the first description by name",
       {{"boot/b.ins", "b.img 0x00000000\n"},
        {"boot/a.ins", "a.img 0x00000000\n"},
        {"boot/a.img", "a"},
        {"boot/b.img", "b"}},
       true,
       "a",
       "",
       ""},
      {"ISO names without Rock Ridge",
       {{"boot/generic.ins", "kernel.img 0x00000000\nparmfile 0x00010480\n"},
        {"boot/kernel.img", "plain"},
        {"boot/parmfile", "quiet"}},
       false,
       "plain",
       "",
       "quiet"},
      {"no description", {{"boot/kernel.img", "k"}}, true, "", "", ""},
      {"a description without a kernel",
       {{"boot/generic.ins", "parmfile 0x00010480\n"}},
       true,
       "",
       "the medium's IPL description names no kernel",
       ""},
      {"a kernel that is not there",
       {{"boot/generic.ins", "gone.img 0x00000000\n"}},
       true,
       "",
       "/boot/gone.img is not in the medium",
       ""},
      {"a kernel outside the medium",
       {{"boot/generic.ins", "../kernel.img 0x00000000\n"}, {"kernel.img", "k"}},
       true,
       "",
       "/boot/../kernel.img is not in the medium",
       ""},
      {"a directory for a kernel",
       {{"boot/generic.ins", "sub 0x00000000\n"}, {"boot/sub/x", ""}},
       true,
       "",
       "/boot/sub is not in the medium",
       ""},
      {"a parameter file too long to be one",
       {{"boot/generic.ins", "k 0x00000000\nparm 0x00010480\n"},
        {"boot/k", "k"},
        {"boot/parm", std::string(65537, 'p')}},
       true,
       "k",
       "",
       ""},
      {"a description too long to be one",
       {{"boot/generic.ins", "k 0x00000000\n" + std::string(70000, '*')}, {"boot/k", "k"}},
       true,
       "",
       "/boot/GENERIC.INS is 70013 bytes, which is not a boot component",
       ""},
  };
  // The cases share one destination, so an extracted kernel has to be compared before the next
  // round writes the same file name again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<std::optional<MediumIPL>> read = Read(MakeISO(c.files, c.rock_ridge));
    if (!c.error.empty()) {
      EXPECT_THAT(read, FailsWith(c.error));
      continue;
    }
    ASSERT_OK(read);
    if (c.kernel.empty()) {
      EXPECT_FALSE(read->has_value());
      continue;
    }
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(Must(ReadFile((*read)->Kernel)), c.kernel);
    // No description in the table names a file at an initrd address, so the path must stay empty.
    EXPECT_EQ((*read)->Initrd, "");
    EXPECT_EQ((*read)->CommandLine, c.command_line);
  }
}

// Finds the directory record of an entry by its extent, as the image holds it in both byte orders.
size_t RecordOf(const std::string& image, const ISOEntry& entry) {
  // In a directory record the block and the length stand next to each other, each first in
  // little-endian and then in big-endian order, 16 bytes in all. Block 0x123 is thus searched for
  // as 23 01 00 00 00 00 01 23, followed by the length in the same manner.
  std::string extent(16, '\0');
  for (int i = 0; i < 4; ++i) {
    extent[i] = char(entry.Block >> (8 * i));
    extent[7 - i] = char(entry.Block >> (8 * i));
    extent[8 + i] = char(entry.Length >> (8 * i));
    extent[15 - i] = char(entry.Length >> (8 * i));
  }
  const size_t at = image.find(extent);
  EXPECT_NE(at, std::string::npos);
  // The block field starts at offset 2 of the record, so stepping back two bytes gives the
  // record's start.
  return at - 2;
}

// Rewrites the length at offsets 10 to 13 (little-endian) and 14 to 17 (big-endian), so that both
// copies agree and the claim itself is what gets tested. The image is taken by value, which leaves
// the caller's copy as it was for the next case.
std::string WithLength(std::string image, size_t record, uint32_t length) {
  for (int i = 0; i < 4; ++i) {
    image[record + 10 + i] = char(length >> (8 * i));
    image[record + 17 - i] = char(length >> (8 * i));
  }
  return image;
}

// Starts from a valid image and changes one thing at a time, so that each refusal can be put down
// to that change. The entry is read first, because its block and length are what RecordOf searches
// for and where the cut is made.
TEST_F(MediumTest, RefusesWhatAHostileImageClaims) {
  const std::string path =
      MakeISO({{"boot/generic.ins", "kernel.img 0x00000000\n"}, {"boot/kernel.img", kernel}});
  const std::string image = Must(ReadFile(path));
  const ISOEntry entry = *Must(ISOReader::Open(path)).Find("/boot/kernel.img");
  ASSERT_EQ(entry.Length, kernel.size());
  const size_t record = RecordOf(image, entry);

  struct Case {
    std::string label;
    std::string image;
    std::string error;
  };
  // The two false lengths meet different limits: 600 MiB is too large for a component at all,
  // while 100 MiB is an acceptable size that the image does not hold. The cut leaves the
  // directories readable but only 1000 bytes of the kernel. ISO 9660 puts its descriptors from
  // byte 32768 on, so 40000 zero bytes are long enough to be looked at and still hold none.
  const std::vector<Case> cases = {
      {"a 600 MiB kernel", WithLength(image, record, 600u << 20),
       "/boot/kernel.img is 629145600 bytes, which is not a boot component"},
      {"a kernel beyond the end", WithLength(image, record, 100u << 20),
       "claims 104857600 bytes at byte"},
      {"a cut image", image.substr(0, size_t(entry.Block) * 2048 + 1000),
       "beyond the end of the image"},
      {"no descriptor", std::string(40000, '\0'), "hostile.iso is not an ISO 9660 image"},
      {"nothing at all", "", "hostile.iso is not an ISO 9660 image"},
  };
  const std::string hostile = JoinPath(pool, "hostile.iso");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Must(WriteFile(hostile, c.image));
    EXPECT_THAT(Read(hostile), FailsWith(HasSubstr(c.error)));
    // Nothing was taken out, so nothing large was written either.
    const Result<struct stat> written = StatFile(JoinPath(destination, "ipl-kernel"));
    // An empty output file is accepted as well as none, and it is removed so that the next case
    // starts without it.
    EXPECT_TRUE(!written.ok() || written->st_size == 0);
    Must(RemoveFile(JoinPath(destination, "ipl-kernel")));
  }
}

TEST(RockRidgeName, TakesTheNameEntriesOfTheSystemUseArea) {
  // A record with a one-byte identifier, so that the area starts at 34 (no padding byte).
  auto record = [](std::string area, size_t identifier = 1) {
    std::string bytes(33 + identifier + (identifier % 2 == 0 ? 1 : 0), '\0');
    return bytes + area;
  };
  auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  // The length byte counts the five bytes of header as well as the name, so "kernel.img" gives 15.
  // The flags say whether the name continues in the next entry (1) or stands for the current (2)
  // or parent (4) directory.
  auto nm = [](std::string name, uint8_t flags = 0) {
    return std::string("NM") + char(5 + name.size()) + '\1' + char(flags) + name;
  };
  struct Case {
    std::string label;
    std::string record;
    size_t identifier;
    uint8_t skip;
    std::string name;
  };
  // Strings with raw bytes are given an explicit length where a NUL inside them would otherwise
  // end them early. The malformed entries claim 2 bytes, less than their own header, and 64 bytes,
  // more than the record has; both must end the walk with no name. "ST" ends the area, so the name
  // after it is not seen. The skipped bytes are ones that the reader is told to pass over before
  // the first entry.
  const std::vector<Case> cases = {
      {"one entry", record(nm("kernel.img")), 1, 0, "kernel.img"},
      {"after another entry", record(std::string("PX\x08\x01xxxx", 8) + nm("a")), 1, 0, "a"},
      {"continued", record(nm("long", 1) + nm("name")), 1, 0, "longname"},
      {"not continued", record(nm("long") + nm("name")), 1, 0, "long"},
      {"the current directory", record(nm("", 2)), 1, 0, ""},
      {"the parent directory", record(nm("x", 4)), 1, 0, ""},
      {"an even identifier", record(nm("even"), 2), 2, 0, "even"},
      {"skipped bytes", record("SKIP" + nm("skipped")), 1, 4, "skipped"},
      {"stopped", record("ST\x04\x01" + nm("late")), 1, 0, ""},
      {"an entry too short", record(std::string("NM\x02\x01", 4) + nm("x")), 1, 0, ""},
      {"an entry past the end", record(std::string("NM\x40\x01\x00xyz", 8)), 1, 0, ""},
      {"nothing", record(""), 1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RockRidgeName(bytes(c.record), c.identifier, c.skip), c.name);
  }
}

TEST(InstallerParameters, NameTheAdapterAndTheDisks) {
  domain::ExecutionSpace space = test::ValidS390XSpace();  // OSA at fe.0.0600, ECKD at fe.0.0100.
  space.Devices.push_back({.ID = "d2", .Kind = domain::kDeviceFBA, .DevNo = "fe.0.0101"});
  // An installation unit is neither ECKD nor FBA, so its number must not show up in the expected
  // disk lists.
  space.Devices.push_back(
      {.ID = "cd", .Kind = domain::kDeviceInstallationUnit, .DevNo = "fe.0.0200"});
  struct Case {
    std::string given;
    std::string osa;
    std::string dasd;
  };
  const std::string znet = "rd.znet=qeth,0.0.0600,0.0.0601,0.0.0602,layer2=1";
  const std::string dasd = "rd.dasd=0.0.0100,0.0.0101 dasd_mod.dasd=0.0.0100,0.0.0101";
  // The text " ro " loses its leading space only, because its trailing one becomes an inner one
  // next to the separator, hence the two spaces. The remaining cases show that a parameter already
  // given holds back its own kind and not the other.
  for (const Case& c : {Case{"", znet, dasd}, Case{" ro ", "ro  " + znet, "ro  " + dasd},
                        Case{"rd.znet=mine", "rd.znet=mine", "rd.znet=mine " + dasd},
                        Case{"rd.dasd=0.0.0100", "rd.dasd=0.0.0100 " + znet, "rd.dasd=0.0.0100"},
                        Case{"dasd_mod.dasd=x", "dasd_mod.dasd=x " + znet, "dasd_mod.dasd=x"}}) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(WithOSA(c.given, space), c.osa);
    EXPECT_EQ(WithDASD(c.given, space), c.dasd);
  }
  // Unusable numbers are left out rather than reported: without a usable adapter the text stays
  // the same, and the disk list shrinks to the FBA disk.
  space.Networks[0].DevNo = "bad";
  space.Devices[0].DevNo = "bad";
  EXPECT_EQ(WithOSA("ro", space), "ro");
  EXPECT_EQ(WithDASD("ro", space), "ro rd.dasd=0.0.0101 dasd_mod.dasd=0.0.0101");
}

TEST_F(MediumTest, IsChosenByTheBootDevice) {
  const std::string image = MakeISO({{"boot/generic.ins", "k 0x00000000\n"}, {"boot/k", "kern"}});
  const domain::Node node = test::ValidNode(pool);
  domain::ExecutionSpace space = test::ValidS390XSpace();
  // The volume is a name relative to the pool's directory, so only the last part of the image's
  // path is given.
  space.Devices.push_back({.ID = "cd",
                           .Kind = domain::kDeviceInstallationUnit,
                           .Pool = "default",
                           .Volume = BaseName(image),
                           .ReadOnly = true,
                           .DevNo = "fe.0.0200"});
  struct Case {
    std::string label;
    std::function<void(domain::ExecutionSpace&)> change;
    bool loads;
    std::string error;
  };
  // Both ways of naming the boot device must load the medium, and the unchanged space shows that
  // merely having the unit attached is not enough. Devices[1] in the later cases is the "cd" unit
  // added above. An unknown pool gives an empty result, while a volume that leaves its pool is an
  // error.
  const std::vector<Case> cases = {
      {"the boot device", [](auto& s) { s.SystemLoad.BootDevice = "cd"; }, true, ""},
      {"the boot device once", [](auto& s) { s.SystemLoad.BootOnce = "cd"; }, true, ""},
      {"a disk", [](auto&) {}, false, ""},
      {"a kernel of its own",
       [](auto& s) {
         s.SystemLoad.BootDevice = "cd";
         s.SystemLoad.Kernel = "vmlinuz";
       },
       false, ""},
      {"another pool",
       [](auto& s) {
         s.SystemLoad.BootDevice = "cd";
         s.Devices[1].Pool = "nowhere";
       },
       false, ""},
      {"a volume outside the pool",
       [](auto& s) {
         s.SystemLoad.BootDevice = "cd";
         s.Devices[1].Volume = "../elsewhere.iso";
       },
       false, "\"../elsewhere.iso\" is not in pool \"default\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case changes a copy, so that no setting carries over into the next one.
    domain::ExecutionSpace changed = space;
    c.change(changed);
    const Result<std::optional<MediumIPL>> medium = MediumIPLFor(changed, node, destination);
    if (!c.error.empty()) {
      EXPECT_THAT(medium, FailsWith(c.error));
      continue;
    }
    ASSERT_OK(medium);
    ASSERT_EQ(medium->has_value(), c.loads);
    if (c.loads) {
      EXPECT_EQ(Must(ReadFile((*medium)->Kernel)), "kern");
      // The description names no parameter file, so the text consists of the added parameters
      // alone, the adapter's before the disk's.
      EXPECT_EQ((*medium)->CommandLine,
                "rd.znet=qeth,0.0.0600,0.0.0601,0.0.0602,layer2=1 rd.dasd=0.0.0100 "
                "dasd_mod.dasd=0.0.0100");
    }
  }
}

}  // namespace
}  // namespace tormel::runtime
