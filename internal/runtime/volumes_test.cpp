/*
 * Runs the manager's volume operations against real files, a real database and a driver double. A
 * typical test fills the pool "default", stores definitions that name some of the files, calls the
 * manager, and then checks the answer, the bytes left on disk and the audit trail. The trail is
 * compared as a whole, so an entry too many fails a test just as a missing one does. Many checks
 * work through tables of cases, and in the rename test the later cases build on the files that
 * earlier ones left. The last test may start this same program again under another user to run one
 * test there.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/runtime/volume_fixture.h"
#include "internal/store/open.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/process.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/test_image.h"
#include "pkg/domain/fixtures.h"
#include "pkg/domain/problems.h"
#include "pkg/extension/registry.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using test::FailsAs;
using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Covers each branch of DetectVolumeFormat with one file, along with the entries that the listing
// must pass over.
TEST_F(VolumesTest, ListsEachFileWithItsFormatAndGeometry) {
  // Images written by the library itself, one of each form.
  const std::string source = dir.Write(
      "source.ckd",
      ckd::fixture::PlainImage({ckd::fixture::Track(0, {"data"}), ckd::fixture::Track(1, {}),
                                ckd::fixture::Track(2, {}), ckd::fixture::Track(3, {})}));
  // The compressed image is made from the source and the plain one from the compressed, so both
  // forms carry the same geometry.
  Must(ckd::Convert(source, Pool("packed.cckd"), ckd::kFormatCompressed));
  Must(ckd::Convert(Pool("packed.cckd"), Pool("plain.ckd"), ckd::kFormatPlain));

  Sparse("data.fba", kMiB);
  Must(WriteFile(Pool("zero.fba"), ""));
  // 1000 is no multiple of 512, so the .fba ending does not count, and the zero bytes match no
  // magic: the file is "other".
  Must(WriteFile(Pool("short.fba"), std::string(1000, '\0')));
  // The same size as data.fba but with the ending in capitals, which is not taken as .fba. The
  // tape below is recognised in capitals.
  Sparse("DATA.FBA", kMiB);
  Must(WriteFile(Pool("TAPE.AWS"), std::string(4096, '\x01')));
  // The length is given because the literal contains zero bytes, where a plain C string would end.
  // The file is 512 bytes long, hence not aligned to 4096.
  Must(WriteFile(Pool("disk.qcow2"), std::string("QFI\xfb\0\0\0\3", 8) + std::string(504, '\0')));
  const std::string blank = Sparse("blank.ckd", domain::VolumeFileBytes(10017));
  // All zeros, but the size of 1 MiB gives no cylinders, so the file is "other" and not a blank
  // volume.
  Sparse("zeros.img", kMiB);
  // The engine formats only a volume whose first 512 bytes are zero.
  const std::string dirty = Sparse("dirty.ckd", domain::VolumeFileBytes(1));
  {
    // Opened without O_TRUNC, so the file keeps its size and its one cylinder. The byte at offset
    // 100 lies within the first 512 and is enough to make it "other".
    const int fd = open(dirty.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "x", 1, 100), 1);
    close(fd);
  }
  ASSERT_EQ(symlink(Pool("data.fba").c_str(), Pool("link.fba").c_str()), 0);
  Must(WriteFile(Pool(".hidden"), std::string(kMiB, '\0')));
  Must(MakeDirs(Pool("subdir")));

  struct Case {
    std::string name;
    domain::VolumeFormat format;
    uint32_t cylinders;
    std::string device_type;
    bool aligned;
  };
  // In the order of the listing, which compares bytes: capitals come before small letters. The
  // loop below pairs the cases with the volumes by index, so a new case must go in at its sorted
  // place.
  const std::vector<Case> cases = {
      {"DATA.FBA", domain::kVolumeOther, 0, "", true},
      {"TAPE.AWS", domain::kVolumeTape, 0, "", true},
      {"blank.ckd", domain::kVolumeBlank, 10017, "", true},
      {"data.fba", domain::kVolumeFBA, 0, "", true},
      {"dirty.ckd", domain::kVolumeOther, 1, "", true},
      {"disk.qcow2", domain::kVolumeQCOW2, 0, "", false},
      {"packed.cckd", domain::kVolumeCCKD, 2, "3390", false},
      {"plain.ckd", domain::kVolumeECKD, 2, "3390", false},
      {"short.fba", domain::kVolumeOther, 0, "", false},
      {"zero.fba", domain::kVolumeOther, 0, "", true},
      {"zeros.img", domain::kVolumeOther, 0, "", true},
  };
  const std::vector<domain::Volume> volumes = Must(manager->ListVolumes(ctx, node.ID, "default"));
  // Fatal, because the loop and the checks after it index `volumes` by position.
  ASSERT_EQ(volumes.size(), cases.size()) << "no link, dot-file or directory is a volume";
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const domain::Volume& volume = volumes[i];
    EXPECT_EQ(volume.Name, cases[i].name);
    EXPECT_EQ(volume.Pool, "default");
    EXPECT_EQ(volume.Path, Pool(cases[i].name));
    EXPECT_EQ(volume.Bytes, SizeOf(volume.Path));
    EXPECT_EQ(volume.Format, cases[i].format);
    EXPECT_EQ(volume.Cylinders, cases[i].cylinders);
    EXPECT_EQ(volume.DeviceType, cases[i].device_type);
    EXPECT_EQ(volume.Aligned, cases[i].aligned);
    EXPECT_THAT(volume.InUseBy, IsEmpty());
  }
  // Index 2 is blank.ckd, and index 1 further down is TAPE.AWS, whose bytes were really written.
  EXPECT_EQ(volumes[2].Bytes, 8539295744u);
  EXPECT_LT(volumes[2].AllocatedBytes, kMiB) << "a sparse file occupies almost nothing";
  EXPECT_GT(volumes[1].AllocatedBytes, 0u);

  // Even a change that asks for nothing is refused for a link.
  EXPECT_THAT(manager->UpdateVolume(ctx, kActor, node.ID, "default", "link.fba", {}),
              FailsWith("conflict: default/link.fba is not a file"));
}

// The pools are stored as default, second, san and ext but must be listed by name, with ext before
// second.
TEST_F(VolumesTest, ListsEveryPoolInOrderWithItsUsers) {
  Sparse("b.fba", kMiB);
  Sparse("a.fba", kMiB);
  // Zeros are enough here: use is worked out from the names in the definitions and not from what
  // the file contains.
  Sparse("mvs.cckd", kMiB);
  Sparse("mvs.cckd.es7.qcow2", kMiB);
  Must(WriteFile(JoinPath(dir.Path("second"), "c.raw"), std::string(kMiB, '\0')));
  Define("alpha", 3, "b.fba");
  Define("beta", 4, "b.fba");
  DefineS370("mvs", 7, "mvs.cckd", stopped);

  auto driver = std::make_shared<TestDriver>();
  // The volumes come out of order and under a pool name that does not exist; the listing has to
  // put both right.
  driver->volumes = {{.Pool = "wrong", .Name = "lun-b", .Bytes = kMiB},
                     {.Pool = "wrong", .Name = "lun-a", .Bytes = kMiB}};
  extension::RegisterPoolDriver(driver);
  node.StoragePools.push_back(
      {.ID = "pool-0000000000000004", .Name = "ext", .Kind = domain::StoragePoolKind("test")});
  // The manager reads the node from the store, so without this it would not know the new pool.
  Must(stores.nodes.PutNode(ctx, node));

  EXPECT_THAT(Listed(),
              ElementsAre("default/a.fba", "default/b.fba", "default/mvs.cckd",
                          "default/mvs.cckd.es7.qcow2", "ext/lun-a", "ext/lun-b", "second/c.raw"));
  EXPECT_THAT(ListedVolume("b.fba").InUseBy, ElementsAre("alpha", "beta"));
  EXPECT_THAT(ListedVolume("mvs.cckd").InUseBy, ElementsAre("mvs"));
  EXPECT_THAT(ListedVolume("mvs.cckd.es7.qcow2").InUseBy, ElementsAre("mvs"))
      << "the overlay holds the guest's writes";
  EXPECT_THAT(Listed("second"), ElementsAre("second/c.raw"));
  EXPECT_THAT(Listed("san"), IsEmpty());
  // A pool that does not exist lists as empty and is not an error, unlike the unknown node at the
  // end.
  EXPECT_THAT(Listed("nowhere"), IsEmpty());

  driver->failing = true;
  EXPECT_THAT(Listed("ext"), IsEmpty()) << "a failing driver hides only its own pool";
  // Seven volumes less the two of the driver.
  EXPECT_EQ(Listed().size(), 5u);

  EXPECT_THAT(manager->ListVolumes(ctx, "qnod-0000000000000009", ""), FailsAs(store::ErrNotFound));
}

// The file of a new volume must have its full size at once yet take up almost no disk.
TEST_F(VolumesTest, CreatesBlankECKDVolumesSparse) {
  struct Case {
    uint32_t cylinders;
    uint64_t bytes;
  };
  // The sizes are whole host blocks: 856064 is 209 times 4096, and 8539295744 is 2084789 times
  // 4096.
  for (const Case& c : {Case{1, 856064}, Case{10017, 8539295744}}) {
    const std::string name = fmt::format("c{}.ckd", c.cylinders);
    const domain::Volume volume =
        Must(manager->CreateVolume(ctx, kActor, node.ID, "default", name, c.cylinders));
    EXPECT_EQ(volume.Bytes, c.bytes);
    EXPECT_EQ(volume.Format, domain::kVolumeBlank);
    EXPECT_EQ(volume.Cylinders, c.cylinders);
    EXPECT_TRUE(volume.Aligned);
    const struct stat facts = Must(StatFile(Pool(name)));
    EXPECT_EQ(uint64_t(facts.st_size), c.bytes);
    // The mask drops the file type bits and keeps the permissions: only the owner may read or
    // write a volume.
    EXPECT_EQ(facts.st_mode & 07777, 0600u);
    EXPECT_LT(uint64_t(facts.st_blocks) * 512, kMiB);
    // Looked up again because the listing judges the file from its bytes, independently of what
    // the creation answered.
    const domain::Volume listed = ListedVolume(name);
    EXPECT_EQ(listed.Format, domain::kVolumeBlank);
    EXPECT_EQ(listed.Cylinders, c.cylinders);
  }
  const domain::Volume fba = Must(manager->CreateSizedVolume(ctx, kActor, node.ID, "default",
                                                             "d.fba", domain::kVolumeFBA, kMiB));
  EXPECT_EQ(fba.Format, domain::kVolumeFBA);
  EXPECT_EQ(SizeOf(Pool("d.fba")), kMiB);
  EXPECT_THAT(Trail(),
              ElementsAre("volume-create success: default/c1.ckd, 1 cylinders, 856064 bytes",
                          "volume-create success: default/c10017.ckd, 10017 cylinders, "
                          "8539295744 bytes",
                          "volume-create success: default/d.fba, fba, 1048576 bytes"));
}

// Each refusal must give its kind of error and its message, add an audit entry only for a name
// that is taken, and leave the pool with the two files it had.
TEST_F(VolumesTest, RefusesCreationsAndLeavesTheFilesAlone) {
  Must(WriteFile(Pool("taken.ckd"), "keep"));
  Must(WriteFile(Pool("taken.fba"), "keep"));
  struct Case {
    std::string label;
    std::function<Status()> create;
    const ErrorClass* error_class;  // Null for a validation error.
    std::string message;
    std::string audit;  // Empty when nothing is audited.
  };
  // Returns a closure that runs later, in the loop. It captures by copy because the parameters are
  // gone by then.
  auto eckd = [&](std::string pool, std::string name, uint32_t cylinders) {
    return [=, this]() -> Status {
      return WithoutValue(manager->CreateVolume(ctx, kActor, node.ID, pool, name, cylinders));
    };
  };
  auto sized = [&](std::string pool, std::string name, domain::VolumeFormat format,
                   uint64_t bytes) {
    return [=, this]() -> Status {
      return WithoutValue(
          manager->CreateSizedVolume(ctx, kActor, node.ID, pool, name, format, bytes));
    };
  };
  // Most cases break one rule only: 1 MiB less 4096 is 255 whole blocks but too small, while 1 MiB
  // plus 512 is large enough but no whole number of blocks. The first breaks two, a bad name and
  // no cylinders, and the name must be the one reported.
  const std::vector<Case> cases = {
      {"a path for a name", eckd("default", "../x.ckd", 0), nullptr, "name: must be", ""},
      {"no cylinders", eckd("default", "x.ckd", 0), &store::ErrConflict, "at least one cylinder",
       ""},
      {"more cylinders than the engine addresses", eckd("default", "x.ckd", 1182007),
       &store::ErrConflict, "at most 1182006 cylinders", ""},
      {"an iSCSI pool", eckd("san", "x.ckd", 1), &store::ErrConflict,
       "san is a iscsi pool: it needs a directory pool", ""},
      {"no such pool", eckd("nowhere", "x.ckd", 1), &store::ErrNotFound,
       "no storage pool named \"nowhere\"", ""},
      {"an existing ECKD name", eckd("default", "taken.ckd", 1), &ErrVolumeExists,
       "a volume of that name already exists: default/taken.ckd",
       "volume-create refused: default/taken.ckd: exists"},
      {"qcow2 by size", sized("default", "x.qcow2", domain::kVolumeQCOW2, kMiB),
       &store::ErrConflict, "\"qcow2\" volumes are not created by size", ""},
      {"an FBA volume named raw", sized("default", "x.raw", domain::kVolumeFBA, kMiB),
       &store::ErrConflict, "a fba volume's name ends in .fba", ""},
      {"too small", sized("default", "x.fba", domain::kVolumeFBA, kMiB - 4096), &store::ErrConflict,
       "at least 1048576 bytes", ""},
      {"not whole host blocks", sized("default", "x.raw", domain::kVolumeRaw, kMiB + 512),
       &store::ErrConflict, "whole number of 4096-byte host blocks", ""},
      {"an iSCSI pool by size", sized("san", "x.fba", domain::kVolumeFBA, kMiB),
       &store::ErrNotFound, "no storage pool named \"san\"", ""},
      {"an existing FBA name", sized("default", "taken.fba", domain::kVolumeFBA, kMiB),
       &ErrVolumeExists, "default/taken.fba", "volume-create refused: default/taken.fba: exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Counted before the call, because the trail keeps the entries of earlier cases.
    const size_t audited = Trail().size();
    const Status status = c.create();
    ASSERT_FALSE(status.ok());
    ASSERT_NO_FATAL_FAILURE(
        ExpectRefusal(status.error(), c.error_class, c.message, audited, c.audit));
    // Checked after every case, so a refused creation that left a file behind is caught at the
    // case that did it.
    EXPECT_THAT(Listed("default"), ElementsAre("default/taken.ckd", "default/taken.fba"));
  }
  EXPECT_EQ(Must(ReadFile(Pool("taken.ckd"))), "keep");
  EXPECT_EQ(Must(ReadFile(Pool("taken.fba"))), "keep");
}

// Two threads create the same name at once. Whatever their timing, one must succeed and the other
// must learn that the name exists; twenty rounds give the timing room to vary.
TEST_F(VolumesTest, OfTwoCreationsOfOneNameOneWins) {
  for (int round = 0; round < 20; ++round) {
    const std::string name = fmt::format("race{}.fba", round);
    // Both need a first value, which also shows up as a failure if a thread never stores its
    // result.
    std::array<Result<domain::Volume>, 2> results{Error("not run"), Error("not run")};
    std::array<std::thread, 2> threads;
    for (size_t i = 0; i < 2; ++i) {
      // `i` is captured by value because the loop changes it while the thread runs. Each thread
      // writes its own element, so no lock is needed, and the results are read only after both
      // joins.
      threads[i] = std::thread([&, i] {
        results[i] = manager->CreateSizedVolume(ctx, kActor, node.ID, "default", name,
                                                domain::kVolumeFBA, kMiB);
      });
    }
    for (std::thread& thread : threads) thread.join();
    // True only if exactly one of the two succeeded.
    EXPECT_NE(results[0].ok(), results[1].ok()) << name;
    EXPECT_TRUE((results[0].ok() ? results[1] : results[0]).error().Is(ErrVolumeExists));
  }
}

TEST_F(VolumesTest, RenamesAndGrowsOnlyWhatIsSafe) {
  Sparse("a.fba", kMiB);
  Sparse("root", kMiB);
  Sparse("used.fba", kMiB);
  Sparse("other.fba", kMiB);
  // 2 GiB, but sparse, so neither this file nor its growth to 4 GiB needs that much disk.
  Sparse("disk.raw", 2 * 1024 * kMiB);
  Sparse("live.raw", 2 * 1024 * kMiB);
  Sparse("vol.ckd", domain::VolumeFileBytes(1));
  // These two differ in content, so the checks at the end can tell whether the refused rename
  // replaced one with the other.
  Must(WriteFile(Pool("existing.fba"), "existing"));
  Must(WriteFile(Pool("moving.fba"), "moving"));
  // One holder that is inactive and one that is running, because a rename is refused for either
  // while growing is refused only for the running one.
  Define("idle", 3, "used.fba", stopped);
  Define("disks", 4, "disk.raw", stopped);
  Define("live", 5, "live.raw", running);

  struct Case {
    std::string label;
    std::string volume;
    VolumeChange change;
    const ErrorClass* error_class;  // Null for success.
    std::string message;
  };
  const uint64_t gib = 1024 * kMiB;
  // The order matters: b.fba exists only once the first case has renamed a.fba. A running holder
  // does not matter when the size asked for is the present one, as nothing changes then.
  const std::vector<Case> cases = {
      {"to a new name", "a.fba", {.Name = "b.fba"}, nullptr, ""},
      {"without an ending", "root", {.Name = "root2"}, nullptr, ""},
      {"to another ending", "b.fba", {.Name = "b.raw"}, &store::ErrConflict, "a rename keeps it"},
      {"to no ending", "b.fba", {.Name = "b"}, &store::ErrConflict, "a rename keeps it"},
      {"to an invalid name", "b.fba", {.Name = "../b.fba"}, nullptr, "name: must be"},
      {"used by an inactive definition",
       "used.fba",
       {.Name = "free.fba"},
       &ErrVolumeAttached,
       "idle; a renamed volume would leave them without it"},
      {"onto an existing name",
       "moving.fba",
       {.Name = "existing.fba"},
       &ErrVolumeExists,
       "default/existing.fba"},
      {"grown while inactive", "disk.raw", {.SizeBytes = 4 * gib}, nullptr, ""},
      {"grown while running",
       "live.raw",
       {.SizeBytes = 4 * gib},
       &ErrVolumeAttachedActive,
       "active Execution Space: live"},
      {"an ECKD volume grown",
       "vol.ckd",
       {.SizeBytes = 4 * gib},
       &store::ErrConflict,
       "an ECKD volume's size is its geometry"},
      {"shrunk and renamed",
       "other.fba",
       {.Name = "renamed.fba", .SizeBytes = 4096},
       &store::ErrConflict,
       "a volume only grows"},
      {"grown to no whole block",
       "other.fba",
       {.SizeBytes = kMiB + 1},
       &store::ErrConflict,
       "whole number of 4096-byte host blocks"},
      {"asked for its own size", "live.raw", {.SizeBytes = 2 * gib}, nullptr, ""},
      {"no such volume",
       "gone.fba",
       {.Name = "x.fba"},
       &store::ErrNotFound,
       "no volume default/gone.fba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<std::string> before = Listed("default");
    const Result<domain::Volume> result =
        manager->UpdateVolume(ctx, kActor, node.ID, "default", c.volume, c.change);
    // A null class alone does not mean success: the case with an invalid name has none either, but
    // it has a message, since its error is a validation error.
    if (!c.error_class && c.message.empty()) {
      ASSERT_OK(result);
      const std::string name = c.change.Name.empty() ? c.volume : c.change.Name;
      EXPECT_EQ(result->Name, name);
      EXPECT_EQ(result->Path, Pool(name));
      EXPECT_EQ(result->Bytes, SizeOf(Pool(name)));
      continue;
    }
    ASSERT_FALSE(result.ok());
    if (c.error_class) {
      EXPECT_TRUE(result.error().Is(*c.error_class)) << result.error();
    }
    EXPECT_THAT(result.error().message(), HasSubstr(c.message));
    // A change that asks for a new name and a bad size must not be half done, so the names are
    // compared with those from before the call. The sizes are checked after the loop.
    EXPECT_EQ(Listed("default"), before);
  }
  EXPECT_EQ(SizeOf(Pool("disk.raw")), 4 * gib);
  EXPECT_EQ(SizeOf(Pool("live.raw")), 2 * gib);
  EXPECT_EQ(SizeOf(Pool("other.fba")), kMiB);
  EXPECT_EQ(Must(ReadFile(Pool("existing.fba"))), "existing");
  EXPECT_EQ(Must(ReadFile(Pool("moving.fba"))), "moving");
  // The three real changes and nothing else: no refusal in this table is recorded, and neither is
  // the request for a volume's own size.
  EXPECT_THAT(Trail(), ElementsAre("volume-rename success: default/a.fba to b.fba",
                                   "volume-rename success: default/root to root2",
                                   "volume-resize success: default/disk.raw: 2147483648 to "
                                   "4294967296 bytes"));
}

// Checks the rules of IsActive from outside, through two operations that an active holder blocks.
TEST_F(VolumesTest, CountsAnEngineAsActiveUnlessItsRecordSaysOtherwise) {
  struct Case {
    std::string label;
    std::optional<domain::Runtime> record;
    bool active;
  };
  const std::vector<Case> cases = {
      {"no record", std::nullopt, false},
      {"inactive", domain::Runtime{.Observed = domain::kObservedInactive}, false},
      {"unknown", domain::Runtime{.Observed = domain::kObservedUnknown}, false},
      {"failed without a process", domain::Runtime{.Observed = domain::kObservedFailed}, true},
      {"inactive with a process", domain::Runtime{.PID = 7, .Observed = domain::kObservedInactive},
       true},
      {"running", running, true},
  };
  // Gives each case its own definition, number and volume, so the record of one case cannot affect
  // another.
  uint16_t number = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string volume = fmt::format("v{}.fba", number);
    Sparse(volume, kMiB);
    Define(fmt::format("es{}", number), number, volume, c.record);
    ++number;
    // Growing goes first. Where it succeeds the volume is 2 MiB, already whole blocks, so aligning
    // has nothing left to do and succeeds as well.
    const Result<domain::Volume> grown =
        manager->UpdateVolume(ctx, kActor, node.ID, "default", volume, {.SizeBytes = 2 * kMiB});
    EXPECT_EQ(grown.ok(), !c.active);
    const Result<domain::Volume> aligned =
        manager->AlignVolume(ctx, kActor, node.ID, "default", volume);
    EXPECT_EQ(aligned.ok(), !c.active);
    if (c.active) {
      // The volume is still 1 MiB here and needs no padding, yet the call is refused: the holders
      // count even when there is nothing to pad.
      EXPECT_THAT(aligned, FailsAs(ErrVolumeAttachedActive));
    }
  }
}

TEST_F(VolumesTest, PadsToHostBlocks) {
  // 1000000 bytes fill 244 blocks of 4096 and part of another. The next whole number is 245 blocks
  // or 1003520 bytes, which takes 3520 zeros.
  Must(WriteFile(Pool("odd.img"), std::string(1000000, 'x')));
  Must(WriteFile(Pool("even.img"), std::string(4096, 'x')));
  const domain::Volume odd = Must(manager->AlignVolume(ctx, kActor, node.ID, "default", "odd.img"));
  EXPECT_EQ(odd.Bytes, 1003520u);
  EXPECT_TRUE(odd.Aligned);
  const std::string padded = Must(ReadFile(Pool("odd.img")));
  EXPECT_EQ(padded.size(), 1003520u);
  // The old bytes must stay as they were, with zeros added only after them.
  EXPECT_EQ(padded.substr(0, 1000000), std::string(1000000, 'x'));
  EXPECT_EQ(padded.substr(1000000), std::string(3520, '\0'));

  // Already one whole block, so nothing changes and the trail below has no entry for it.
  EXPECT_EQ(Must(manager->AlignVolume(ctx, kActor, node.ID, "default", "even.img")).Bytes, 4096u);
  EXPECT_THAT(Trail(),
              ElementsAre("volume-align success: default/odd.img: 1000000 to 1003520 bytes"));

  // The link leads to a regular file in the same pool and is still refused.
  ASSERT_EQ(symlink(Pool("odd.img").c_str(), Pool("link.img").c_str()), 0);
  EXPECT_THAT(manager->AlignVolume(ctx, kActor, node.ID, "default", "link.img"),
              FailsWith("conflict: default/link.img is not a file"));
  EXPECT_THAT(manager->AlignVolume(ctx, kActor, node.ID, "default", "gone.img"),
              FailsWith("not found: no volume default/gone.img"));
  // This pool has no directory, so the answer is that it is not found.
  EXPECT_THAT(manager->AlignVolume(ctx, kActor, node.ID, "san", "lun0"),
              FailsAs(store::ErrNotFound));
}

// A definition protects its volume even while it is inactive, since it would need the file at its
// next start.
TEST_F(VolumesTest, DeletesOnlyWhatNoDefinitionNames) {
  Sparse("free.fba", kMiB);
  Sparse("named.fba", kMiB);
  Define("idle", 3, "named.fba", stopped);
  ASSERT_EQ(symlink(Pool("free.fba").c_str(), Pool("link.fba").c_str()), 0);

  EXPECT_THAT(manager->DeleteVolume(ctx, kActor, node.ID, "default", "named.fba"),
              FailsWith("the volume is attached to an Execution Space: idle; detach it from them "
                        "first"));
  // Refused for the link itself; free.fba behind it is still there for the deletion below.
  EXPECT_THAT(manager->DeleteVolume(ctx, kActor, node.ID, "default", "link.fba"),
              FailsAs(store::ErrConflict));
  EXPECT_THAT(manager->DeleteVolume(ctx, kActor, node.ID, "default", "gone.fba"),
              FailsAs(store::ErrNotFound));
  // There is no such file, but the name is checked first, so the error is about the name.
  EXPECT_THAT(manager->DeleteVolume(ctx, kActor, node.ID, "default", ".hidden"),
              FailsWith(HasSubstr("name: must")));
  EXPECT_OK(manager->DeleteVolume(ctx, kActor, node.ID, "default", "free.fba"));
  EXPECT_FALSE(FileExists(Pool("free.fba")));
  EXPECT_TRUE(FileExists(Pool("named.fba")));
  // Only the refusal over a holder and the deletion are recorded; the link, the missing file and
  // the bad name leave no entry.
  EXPECT_THAT(Trail(), ElementsAre("volume-delete refused: default/named.fba: attached to idle",
                                   "volume-delete success: default/free.fba"));
}

// The overlay of a compressed System/370 volume holds every write of its guest: losing or
// changing it while the engine runs loses them.
TEST_F(VolumesTest, HoldsTheOverlayOfARunningSystem370Definition) {
  Sparse("mvs.cckd", kMiB);
  // 1000 bytes are no whole block, so an alignment that got through would change the size checked
  // below.
  Must(WriteFile(Pool("mvs.cckd.es7.qcow2"), std::string(1000, 'q')));
  // Looks like an overlay of the same volume but carries the number 8, which no definition here
  // has.
  Must(WriteFile(Pool("mvs.cckd.es8.qcow2"), std::string(1000, 'q')));
  DefineS370("mvs", 7, "mvs.cckd", running);

  const std::string overlay = "mvs.cckd.es7.qcow2";
  EXPECT_THAT(manager->DeleteVolume(ctx, kActor, node.ID, "default", overlay),
              FailsAs(ErrVolumeAttached));
  // The new name keeps the ending, so the holder is the one reason left to refuse it.
  EXPECT_THAT(
      manager->UpdateVolume(ctx, kActor, node.ID, "default", overlay, {.Name = "moved.qcow2"}),
      FailsAs(ErrVolumeAttached));
  // Padding is stopped by an active holder, hence the other error message than for deleting and
  // renaming.
  EXPECT_THAT(manager->AlignVolume(ctx, kActor, node.ID, "default", overlay),
              FailsWith("the volume is attached to an active Execution Space: mvs"));
  EXPECT_EQ(SizeOf(Pool(overlay)), 1000u);
  EXPECT_THAT(ListedVolume(overlay).InUseBy, ElementsAre("mvs"));

  // Another Execution Space's number, and a read-only use, make no overlay of this one.
  EXPECT_OK(manager->AlignVolume(ctx, kActor, node.ID, "default", "mvs.cckd.es8.qcow2"));
  // The refused rename is missing here on purpose: refusing a deletion or an alignment over a
  // holder is recorded, refusing a rename is not.
  EXPECT_THAT(Trail(), ElementsAre("volume-delete refused: default/mvs.cckd.es7.qcow2: attached "
                                   "to mvs",
                                   "volume-align refused: default/mvs.cckd.es7.qcow2: attached to "
                                   "active mvs",
                                   "volume-align success: default/mvs.cckd.es8.qcow2: 1000 to "
                                   "4096 bytes"));

  // The runtime record still says running. Only the device changes, and a read-only device takes
  // no overlay, so the same call that was refused above now succeeds.
  domain::ExecutionSpace space = Must(stores.definitions.GetExecutionSpace(ctx, "part-mvs"));
  space.Devices[0].ReadOnly = true;
  Must(stores.definitions.PutExecutionSpace(ctx, space));
  EXPECT_THAT(ListedVolume(overlay).InUseBy, IsEmpty());
  EXPECT_OK(manager->AlignVolume(ctx, kActor, node.ID, "default", overlay));
}

// Checks which requests reach the driver and which the manager answers itself, as well as how the
// driver's errors are passed on.
TEST_F(VolumesTest, HandsDriverPoolsToTheirDriver) {
  auto driver = std::make_shared<TestDriver>();
  extension::RegisterPoolDriver(driver);
  node.StoragePools.push_back(
      {.ID = "pool-0000000000000004", .Name = "ext", .Kind = domain::StoragePoolKind("test")});
  Must(stores.nodes.PutNode(ctx, node));
  // Two records share a name but differ in size, to show which of them a change works on.
  driver->volumes = {{.Name = "twice.fba", .Bytes = kMiB},
                     {.Name = "twice.fba", .Bytes = 2 * kMiB},
                     {.Name = "live.raw", .Bytes = kMiB}};
  domain::ExecutionSpace live = Define("live", 3, "live.raw", running);
  // Define stores the device with the fixture's own pool, so the definition is stored a second
  // time to move it to the driver's pool.
  live.Devices[0].Pool = "ext";
  Must(stores.definitions.PutExecutionSpace(ctx, live));

  const domain::Volume made = Must(
      manager->CreateSizedVolume(ctx, kActor, node.ID, "ext", "new.raw", domain::kVolumeRaw, kMiB));
  // The driver answered with another pool name, which the manager must replace.
  EXPECT_EQ(made.Pool, "ext");
  // The driver reports a taken name with an error of its own; the caller must see the manager's
  // wording instead.
  EXPECT_THAT(
      manager->CreateSizedVolume(ctx, kActor, node.ID, "ext", "new.raw", domain::kVolumeRaw, kMiB),
      FailsWith("a volume of that name already exists: ext/new.raw"));
  driver->failing = true;
  EXPECT_THAT(
      manager->CreateSizedVolume(ctx, kActor, node.ID, "ext", "more.raw", domain::kVolumeRaw, kMiB),
      FailsWith("creating volume: the back end is down"));
  driver->failing = false;
  // A blank ECKD volume is made as a file, so this request is refused whatever the driver can
  // create.
  EXPECT_THAT(manager->CreateVolume(ctx, kActor, node.ID, "ext", "x.ckd", 1),
              FailsWith(HasSubstr("it needs a directory pool")));

  const domain::Volume grown = Must(
      manager->UpdateVolume(ctx, kActor, node.ID, "ext", "twice.fba", {.SizeBytes = 4 * kMiB}));
  // The driver double leaves its list unchanged on a resize, so this size cannot have come from
  // listing the volumes again.
  EXPECT_EQ(grown.Bytes, 4 * kMiB);
  EXPECT_EQ(grown.Pool, "ext");
  EXPECT_THAT(manager->UpdateVolume(ctx, kActor, node.ID, "ext", "twice.fba", {.Name = "o.fba"}),
              FailsWith("conflict: a volume of a test pool keeps its name"));
  // 1 MiB is the size of the first record. It counts as shrinking only against the second, which
  // still says 2 MiB.
  EXPECT_THAT(manager->UpdateVolume(ctx, kActor, node.ID, "ext", "twice.fba", {.SizeBytes = kMiB}),
              FailsWith(HasSubstr("a volume only grows")));
  EXPECT_THAT(
      manager->UpdateVolume(ctx, kActor, node.ID, "ext", "live.raw", {.SizeBytes = 4 * kMiB}),
      FailsAs(ErrVolumeAttachedActive));
  EXPECT_THAT(
      manager->UpdateVolume(ctx, kActor, node.ID, "ext", "gone.raw", {.SizeBytes = 4 * kMiB}),
      FailsWith("not found: ext/gone.raw"));
  EXPECT_THAT(manager->DeleteVolume(ctx, kActor, node.ID, "ext", "live.raw"),
              FailsAs(ErrVolumeAttached));
  // The driver double keeps the entry in its list, so the recorded call is the evidence of the
  // deletion.
  EXPECT_OK(manager->DeleteVolume(ctx, kActor, node.ID, "ext", "new.raw"));
  // Two calls in all: the refused resizes and the refused deletion never got as far as the driver.
  EXPECT_THAT(driver->calls, ElementsAre("resize twice.fba 4194304", "delete new.raw"))
      << "the later of two records of one name is the one changed, at the size it gave";
  // The resize starts from 2097152 bytes, the size in the later record.
  EXPECT_THAT(Trail(), ElementsAre("volume-create success: ext/new.raw, raw, 1048576 bytes, test",
                                   "volume-create refused: ext/new.raw: exists",
                                   "volume-create failure: ext/more.raw: the back end is down",
                                   "volume-update success: ext/twice.fba: 2097152 to 4194304 bytes",
                                   "volume-delete refused: ext/live.raw: attached to live",
                                   "volume-delete success: ext/new.raw"));
}

TEST_F(VolumesTest, ListsNoLUNsOfATargetItCannotReachAndSaysWhy) {
  // The listing depends on this external program, so without it the test is skipped and does not
  // fail.
  if (!FileExists("/usr/bin/iscsi-ls")) GTEST_SKIP() << "libiscsi-bin is not installed";
  const test::LoopbackPort nobody;  // Nothing listens there.
  // Index 2 is the pool "san", after the fixture's default and second.
  node.StoragePools[2].Portal = fmt::format("127.0.0.1:{}", nobody.number());
  node.StoragePools[2].User = "ann";
  node.StoragePools[2].Password = "do-not-show";
  Must(stores.nodes.PutNode(ctx, node));
  test::CapturedLog log;
  // Built anew because the fixture's manager does not write to the captured log.
  manager = Must(NewManager(stores, config, {.log = log.logger()}));
  // A target that does not answer gives an empty list and a warning, not an error to the caller.
  EXPECT_THAT(Listed("san"), IsEmpty());
  EXPECT_THAT(log.text(), HasSubstr("level=WARN msg=\"listing iSCSI LUNs\" pool=san "
                                    "target=iqn.2026-01.example:disks error="));
  // The warning names the pool and the target but must not repeat the pool's password.
  EXPECT_THAT(log.text(), Not(HasSubstr("do-not-show")));
}

// Adds nothing to the fixture, but its name forms a suite of its own, which the last test uses to
// pick one test by filter.
class PrepareDirPoolTest : public VolumesTest {};

TEST_F(PrepareDirPoolTest, CreatesOrChecksTheDirectory) {
  const std::string fresh = dir.Path("made/below/pool");
  EXPECT_THAT(manager->PrepareDirPool(ctx, "made/below/pool", true),
              FailsWith("conflict: a pool's directory is an absolute path"));
  EXPECT_FALSE(FileExists(dir.Path("made")));
  // The path is absolute this time, but without leave to create it a missing directory is refused,
  // and its parents are not made either.
  EXPECT_THAT(manager->PrepareDirPool(ctx, fresh, false),
              FailsWith(HasSubstr("does not exist; ask TORMEL to create it, or make it first")));
  EXPECT_FALSE(FileExists(dir.Path("made")));

  // With this umask a plain mkdir of 0750 would end up as 0700, so the check below shows that the
  // mode does not depend on it. The umask belongs to the whole process and is put back at once.
  const mode_t umask_was = umask(077);
  EXPECT_OK(manager->PrepareDirPool(ctx, fresh, true));
  umask(umask_was);
  // The parents that had to be made get the same mode as the pool itself.
  for (const std::string& made : {dir.Path("made"), dir.Path("made/below"), fresh}) {
    EXPECT_EQ(Must(StatFile(made)).st_mode & 07777, 0750u) << made;
  }
  // The check for write access goes through a file of this name, which must be gone afterwards.
  EXPECT_FALSE(FileExists(JoinPath(fresh, ".tormel-write-test")));

  const std::string file = dir.Write("plain", "x");
  EXPECT_THAT(manager->PrepareDirPool(ctx, file, true),
              FailsWith(fmt::format("conflict: {} is not a directory", file)));

  // The link itself lies in an allowed place; it is refused for where it leads.
  const std::string link = dir.Path("to-etc");
  ASSERT_EQ(symlink("/etc/ssl", link.c_str()), 0);
  EXPECT_THAT(manager->PrepareDirPool(ctx, link, false),
              FailsWith(fmt::format("conflict: {} leads to /etc/ssl, which must not be inside /etc",
                                    link)));

  // With a file of that name already there, the check must fail rather than overwrite or remove
  // it.
  Must(WriteFile(JoinPath(fresh, ".tormel-write-test"), "someone's"));
  EXPECT_THAT(
      manager->PrepareDirPool(ctx, fresh, false),
      FailsWith(HasSubstr(fmt::format("conflict: {} is not writable by TORMEL: open ", fresh))));
  EXPECT_EQ(Must(ReadFile(JoinPath(fresh, ".tormel-write-test"))), "someone's");
}

// Run by the next test under another user: prepares the directory it is given and prints the
// answer.
TEST_F(PrepareDirPoolTest, AsAnotherUser) {
  const char* directory = getenv("TORMEL_TEST_POOL_DIR");
  // In an ordinary run the variable is not set and there is nothing to do here.
  if (!directory) GTEST_SKIP() << "run by RefusesADirectoryTheUserCannotWrite";
  config.StateDir = getenv("TORMEL_TEST_STATE_DIR");
  manager = Must(NewManager(stores, config));
  const Status prepared = manager->PrepareDirPool(ctx, directory, false);
  // The parent test finds the answer in the output by this prefix, so the two must change
  // together.
  fmt::print("answer: {}\n", prepared.ok() ? "ok" : prepared.error().message());
}

TEST_F(PrepareDirPoolTest, RefusesADirectoryTheUserCannotWrite) {
  const std::string pool = dir.Path("closed");
  Must(MakeDirs(pool, 0755));
  // The name expected in the message: as root the check runs in a child under another user,
  // otherwise as the present one.
  const std::string expected_user = geteuid() == 0   ? "nobody"
                                    : getenv("USER") ? getenv("USER")
                                                     : "";
  std::string answer;
  if (geteuid() != 0) {
    // Takes away the owner's own write permission, which is enough for a user other than root.
    ASSERT_EQ(chmod(pool.c_str(), 0555), 0);
    // The expected message suggests /srv/tormel/volumes, so the state directory is set to match.
    // The manager is built again because it gets the configuration when it is made.
    config.StateDir = "/srv/tormel/state";
    manager = Must(NewManager(stores, config));
    answer = manager->PrepareDirPool(ctx, pool, false).error().message();
  } else {
    // Root writes anywhere; the unprivileged user must at least reach the directory.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Runs this same program with only AsAnotherUser selected. The link /proc/self/exe is resolved
    // beforehand because in the child it would name setpriv. The groups are cleared so that none
    // inherited from root gives access.
    const CommandOutput run = Must(RunCommand(
        ctx, {.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                       std::filesystem::read_symlink("/proc/self/exe").string(),
                       "--gtest_filter=PrepareDirPoolTest.AsAnotherUser"},
              .env = {"LANG=C", "TORMEL_TEST_POOL_DIR=" + pool,
                      "TORMEL_TEST_STATE_DIR=/srv/tormel/state"}}));
    ASSERT_TRUE(run.status.success()) << run.out << run.err;
    const size_t at = run.out.find("answer: ");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Cuts out the rest of the line after the 8 characters of "answer: ". With the prefix at 100
    // and the line's end at 150 it takes 42 characters from 108 on.
    answer = run.out.substr(at + 8, run.out.find('\n', at) - at - 8);
  }
  EXPECT_THAT(answer,
              HasSubstr(fmt::format("conflict: {} is not writable by TORMEL: open ", pool)));
  EXPECT_THAT(answer, HasSubstr("permission denied"));
  EXPECT_THAT(answer, HasSubstr(fmt::format(". TORMEL runs as the user {} and does not write "
                                            "outside what it was given; choose a directory it "
                                            "owns, such as /srv/tormel/volumes, or make this one "
                                            "and give it to that user",
                                            expected_user)));
  // A failed check must leave nothing behind in the directory.
  EXPECT_TRUE(std::filesystem::is_empty(pool));
}

}  // namespace
}  // namespace tormel::runtime
