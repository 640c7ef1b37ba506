/*
 * Runs the overlay and image checks through BasicNodeServices on real files in a temporary pool.
 * The fixture builds a compressed CKD volume, a plain copy of it and a System/370 space that uses
 * the compressed one. Each test then changes a file, a timestamp or a copy of the space and looks
 * at the answer and at which overlays exist. Modification times are set by hand where their order
 * matters, so the results do not hang on the clock.
 */
#include "internal/runtime/overlays.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "internal/runtime/node_services.h"
#include "internal/store/errors.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/qcow2.h"
#include "pkg/ckd/test_image.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using test::FailsAs;
using test::FailsWith;
using test::Must;
using ::testing::HasSubstr;

// Sets up one pool with "mvs.cckd" and "plain.ckd" for every test. No overlay exists until a test
// calls Prepare() or makes one itself.
class OverlaysTest : public ::testing::Test {
 protected:
  OverlaysTest() {
    Must(MakeDirs(pool));
    const std::string source = dir.Write(
        "source.ckd",
        ckd::fixture::PlainImage({ckd::fixture::Track(0, {"data"}), ckd::fixture::Track(1, {})}));
    Must(ckd::Convert(source, Pool("mvs.cckd"), ckd::kFormatCompressed));
    Must(ckd::Convert(Pool("mvs.cckd"), Pool("plain.ckd"), ckd::kFormatPlain));
    // The number becomes part of the overlay's name: 7 and "mvs.cckd" give "mvs.cckd.es7.qcow2",
    // which `overlay` below spells out.
    space.ExecutionSpaceID = 7;
    space.Devices[0].Volume = "mvs.cckd";
    space.Devices[0].Format = domain::kFormatCCKD;
  }

  std::string Pool(std::string_view name) const { return JoinPath(pool, name); }
  Status Prepare() { return services.PrepareS370(space, node, dir.Path("es")); }
  static struct timespec ModifiedAt(const std::string& path) {
    return Must(StatFile(path)).st_mtim;
  }

  // Members are initialised in this order: `pool` needs `dir`, and `node` and `overlay` need
  // `pool`. Moving `overlay` above `pool` would make Pool() read a string that is not built yet.
  test::TempDir dir;
  const std::string pool = dir.Path("pool");
  const domain::Node node = test::ValidNode(pool);
  domain::ExecutionSpace space = test::ValidS370Space();
  BasicNodeServices services;
  const std::string overlay = Pool("mvs.cckd.es7.qcow2");
};

TEST_F(OverlaysTest, MakesTheOverlayOnceAndReusesIt) {
  ASSERT_OK(Prepare());
  const ckd::Qcow2References references = Must(ckd::Qcow2Refers(overlay));
  EXPECT_EQ(references.backing_file, Pool("mvs.cckd"));
  EXPECT_FALSE(references.external_data_file);
  const std::string made = Must(ReadFile(overlay));

  // What the guest wrote stays.
  Must(WriteFile(overlay, made + "guest data"));
  struct timespec later = ModifiedAt(Pool("mvs.cckd"));
  // Puts the overlay ten seconds after its volume, the normal order once a guest has written.
  later.tv_sec += 10;
  const struct timespec times[2] = {later, later};
  ASSERT_EQ(utimensat(AT_FDCWD, overlay.c_str(), times, 0), 0);
  ASSERT_OK(Prepare());
  EXPECT_EQ(Must(ReadFile(overlay)), made + "guest data");
}

TEST_F(OverlaysTest, RefusesAnOverlayThatNoLongerFitsItsVolume) {
  ASSERT_OK(Prepare());
  // One nanosecond is enough.
  struct timespec touched = ModifiedAt(overlay);
  touched.tv_nsec += 1;
  // Nanoseconds end at 999999999, and utimensat rejects a larger count. So 999999999 + 1 carries
  // into the next second with 0.
  if (touched.tv_nsec == 1000000000) touched = {touched.tv_sec + 1, 0};
  const struct timespec times[2] = {touched, touched};
  // The volume is now newer than its overlay by exactly one nanosecond, which a comparison of
  // whole seconds would miss.
  ASSERT_EQ(utimensat(AT_FDCWD, Pool("mvs.cckd").c_str(), times, 0), 0);
  EXPECT_THAT(
      Prepare(),
      FailsWith("conflict: default/mvs.cckd has changed since this Execution Space last ran "
                "from it, and what it kept in mvs.cckd.es7.qcow2 no longer fits the volume. "
                "Remove mvs.cckd.es7.qcow2 to start again from the volume as it is now"));
  EXPECT_TRUE(FileExists(overlay)) << "the daemon never removes an overlay";
}

TEST_F(OverlaysTest, RefusesAnOverlayOfSomethingElse) {
  struct Case {
    std::string label;
    std::string backing;
  };
  // The doubled slash names the very same file and is refused all the same, since the paths are
  // compared as text.
  for (const Case& c :
       {Case{"another file", Pool("plain.ckd")}, Case{"a doubled slash", pool + "//mvs.cckd"},
        Case{"a trailing slash", Pool("mvs.cckd") + "/"}}) {
    SCOPED_TRACE(c.label);
    // The first round has no overlay yet, so this relies on RemoveFile accepting a missing file.
    Must(RemoveFile(overlay));
    // Made after the volume, so the check of the times passes and the check of the backing file
    // answers.
    Must(ckd::CreateOverlay(overlay, c.backing, "cckd", 4096));
    EXPECT_THAT(Prepare(), FailsWith("conflict: mvs.cckd.es7.qcow2 does not keep the changes to "
                                     "mvs.cckd - it refers to something else. Remove it to start "
                                     "again from the volume"));
  }
  Must(RemoveFile(overlay));
  Must(WriteFile(overlay, "not an image"));
  // Just the kind of error is checked here, not its text.
  EXPECT_THAT(Prepare(), FailsAs(store::ErrConflict));
}

TEST_F(OverlaysTest, MakesOverlaysOnlyForWritableCompressedSystem370Volumes) {
  struct Case {
    std::string label;
    std::function<void(domain::ExecutionSpace&)> change;
    std::string error;  // Empty for success without an overlay.
  };
  // "a plain volume" keeps the format cckd from the fixture while the file is plain, so the
  // refusal comes from reading the file. The first three cases are skipped before any file is
  // looked at.
  const std::vector<Case> cases = {
      {"read-only", [](auto& s) { s.Devices[0].ReadOnly = true; }, ""},
      {"raw", [](auto& s) { s.Devices[0].Format = domain::kFormatRaw; }, ""},
      {"z/Architecture",
       [](auto& s) {
         s.Architecture = domain::kArchS390X;
         s.Devices[0].Kind = domain::kDeviceECKD;
       },
       ""},
      {"a plain volume", [](auto& s) { s.Devices[0].Volume = "plain.ckd"; },
       "conflict: default/plain.ckd is not a compressed CKD volume; give the device the format "
       "raw"},
      {"no volume file", [](auto& s) { s.Devices[0].Volume = "gone.cckd"; },
       "volume default/gone.cckd: stat "},
      {"no such pool", [](auto& s) { s.Devices[0].Pool = "nowhere"; },
       "not found: no directory pool named \"nowhere\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy for each case, so that one change does not leak into the next.
    domain::ExecutionSpace changed = space;
    c.change(changed);
    const Status prepared = services.PrepareS370(changed, node, dir.Path("es"));
    if (c.error.empty()) {
      EXPECT_OK(prepared);
    } else {
      EXPECT_THAT(prepared, FailsWith(HasSubstr(c.error)));
    }
    // Holds for the refused cases too: an error must not leave an overlay behind. The second name
    // is the one that "a plain volume" would get.
    EXPECT_FALSE(FileExists(overlay));
    EXPECT_FALSE(FileExists(Pool("plain.ckd.es7.qcow2")));
  }
}

TEST_F(OverlaysTest, RefusesQcow2VolumesThatTakeDataFromElsewhere) {
  Must(ckd::CreateOverlay(Pool("backed.qcow2"), Pool("plain.ckd"), "raw", 4096));
  std::string external(104, '\0');
  // Numbers in a qcow2 header are big-endian, so the low byte of the version is at offset 7 and
  // that of the eight-byte feature field at 72 + 7.
  external.replace(0, 4, "QFI\xfb");
  external[7] = 3;          // Version 3.
  external[72 + 7] = 0x04;  // Incompatible feature: an external data file.
  Must(WriteFile(Pool("external.qcow2"), external));
  std::string old = external;
  old[7] = 2;  // Version 2 has no such feature, whatever the bits say.
  Must(WriteFile(Pool("old.qcow2"), old));
  // The magic alone, without the rest of a header: it names no other file and passes.
  Must(WriteFile(Pool("short.qcow2"), "QFI\xfb"));

  struct Case {
    std::string volume;
    bool refused;
  };
  for (const Case& c :
       {Case{"backed.qcow2", true}, Case{"external.qcow2", true}, Case{"old.qcow2", false},
        Case{"short.qcow2", false}, Case{"gone.qcow2", false}, Case{"plain.ckd", false}}) {
    SCOPED_TRACE(c.volume);
    domain::ExecutionSpace disk = test::ValidS390XSpace();
    disk.Devices[0].Volume = c.volume;
    // Set even for "plain.ckd", because a device of another format is skipped and the file would
    // not be read.
    disk.Devices[0].Format = domain::kFormatQCOW2;
    const Status checked = services.CheckImagesStandAlone(disk, node);
    if (c.refused) {
      EXPECT_THAT(checked,
                  FailsWith(fmt::format("conflict: volume default/{} is a qcow2 image that takes "
                                        "its data from another file, which TORMEL does not open: "
                                        "convert it to an image that stands alone (qemu-img "
                                        "convert) and use that",
                                        c.volume)));
    } else {
      EXPECT_OK(checked);
    }
  }
}

}  // namespace
}  // namespace tormel::runtime
