/*
 * Tests unit-record access and volume conversion through the manager, on real files and sockets
 * below a test directory. UnitRecordTest plays the engine's part itself, by writing the printer's
 * file and listening on the reader's socket. ConversionTest converts small CKD images within a
 * pool and checks both the results and the refusals. Its last two tests belong together: one
 * starts this same binary again to run the other on a small file system of its own.
 */
#include <sys/socket.h>

#include <filesystem>
#include <thread>

#include "internal/launcher/launch_paths.h"
#include "internal/runtime/volume_fixture.h"
#include "pkg/base/fd.h"
#include "pkg/base/process.h"
#include "pkg/base/unix_socket.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/test_image.h"
#include "pkg/domain/problems.h"

namespace tormel::runtime {
namespace {

using test::FailsAs;
using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stores a definition with one reader, one printer and one punch. No engine is started, so output
// files and the reader's socket exist only once a test makes them.
class UnitRecordTest : public VolumesTest {
 protected:
  UnitRecordTest() {
    space.Devices.push_back({.ID = "rdr", .Kind = domain::kDeviceS370Reader, .DevNo = "00c"});
    space.Devices.push_back({.ID = "prt", .Kind = domain::kDeviceS370Printer, .DevNo = "00e"});
    space.Devices.push_back({.ID = "pun", .Kind = domain::kDeviceS370Punch, .DevNo = "00d"});
    Must(stores.definitions.PutExecutionSpace(ctx, space));
    // The tests put output files and the socket in here, which needs the directory to exist.
    Must(MakeDirs(directory));
  }

  Result<UnitRecordWindow> Output(const std::string& device, int64_t offset, int64_t length) {
    return manager->UnitRecordOutput(ctx, space.ID, device, offset, length);
  }
  // Gives the audit entries oldest first: the listing has the newest first, and inserting each at
  // the front turns it round.
  std::vector<std::string> SpaceTrail() {
    std::vector<std::string> trail;
    for (const store::AuditEvent& event : Must(stores.audit.ListAudit(ctx, space.ID, 0))) {
      EXPECT_EQ(event.SubjectKind, "execution-space");
      trail.insert(trail.begin(),
                   fmt::format("{} {}: {}", event.Action, event.Outcome, event.Detail));
    }
    return trail;
  }

  domain::ExecutionSpace space = [] {
    domain::ExecutionSpace s = test::ValidS370Space();
    s.ID = "part-mvs";
    return s;
  }();
  // Depends on space.ID, so it has to be declared after `space`.
  const std::string directory = Layout(config.StateDir).ExecutionSpaceDir(space.ID);
};

TEST_F(UnitRecordTest, ReadsWindowsOfPrintedOutput) {
  EXPECT_EQ(Must(Output("prt", -1, kMiB)).Size, 0u) << "nothing printed yet";
  std::string printed;
  for (int i = 0; i < 10; ++i) printed += fmt::format("LINE {:04}\n", i);
  // Ten lines of ten bytes each, newline included; the offsets in the cases below count on it.
  ASSERT_EQ(printed.size(), 100u);
  Must(WriteFile(launcher::S370UnitRecordFile(directory, "prt"), printed));

  struct Case {
    int64_t offset;
    int64_t length;
    std::string bytes;
  };
  // Length 20 from the tail starts at 80, and 10 bytes at 95 are cut to 5. Offsets 100 and 200
  // both give nothing. Any negative offset means the tail, so -300 with length 10 starts at 90
  // just as -1 would.
  for (const Case& c : {Case{-1, int64_t(kMiB), printed}, Case{0, int64_t(kMiB), printed},
                        Case{-1, 20, printed.substr(80)}, Case{10, 10, printed.substr(10, 10)},
                        Case{95, 10, printed.substr(95)}, Case{100, 10, ""}, Case{200, 10, ""},
                        Case{-300, 10, printed.substr(90)}}) {
    SCOPED_TRACE(fmt::format("{} at {}", c.length, c.offset));
    const UnitRecordWindow window = Must(Output("prt", c.offset, c.length));
    EXPECT_EQ(window.Bytes, c.bytes);
    EXPECT_EQ(window.Size, 100u);
  }
  // The reader is defined but puts out nothing that could be read, so it is refused like an
  // unknown device.
  EXPECT_THAT(Output("rdr", 0, 10), FailsWith("no such unit-record device: \"rdr\""));
  EXPECT_THAT(Output("dasd0", 0, 10), FailsAs(ErrNoSuchUnitRecord));
  EXPECT_THAT(Output("nothing", 0, 10), FailsAs(ErrNoSuchUnitRecord));
  // The punch has no file yet, which is still a valid, empty answer.
  EXPECT_OK(Output("pun", 0, 10));
  EXPECT_THAT(manager->UnitRecordOutput(ctx, "part-none", "prt", 0, 10),
              FailsAs(store::ErrNotFound));
}

TEST_F(UnitRecordTest, FeedsADeckToTheReaderOnAConnectionOfItsOwn) {
  // Nobody listens yet. This refusal is the first entry of the trail checked at the end.
  EXPECT_THAT(manager->SubmitDeck(ctx, kActor, space.ID, "rdr", "//JOB\n"),
              FailsWith("conflict: the reader is not there to take a deck - the Execution Space "
                        "is not active"));
  // Refused for its kind before the audit begins, so the trail below has no entry for it.
  EXPECT_THAT(manager->SubmitDeck(ctx, kActor, space.ID, "prt", "//JOB\n"),
              FailsAs(ErrNoSuchUnitRecord));

  // Listening starts before the decks are submitted, so a connection can wait until the thread
  // accepts it.
  const UniqueFd listener = Must(ListenUnix(domain::S370ReaderSocket(directory, "rdr")));
  std::vector<std::string> decks;
  // Reading to the end returns only when the sender closes, so two separate decks show that each
  // had its own connection. It needs a thread because SubmitDeck would otherwise wait for a reader
  // once the socket's buffer is full.
  std::thread reader([&] {
    for (int i = 0; i < 2; ++i) {
      const UniqueFd connection = Must(Accept(test::Patiently(), listener.get()));
      decks.push_back(Must(ReadAll(test::Patiently(), connection.get())));
    }
  });
  // Far more than a socket buffer usually holds, so the deck has to go out in several writes.
  const std::string big(3 * kMiB, 'x');
  EXPECT_OK(manager->SubmitDeck(ctx, kActor, space.ID, "rdr", "//JOB\n// EXEC\n"));
  EXPECT_OK(manager->SubmitDeck(ctx, kActor, space.ID, "rdr", big));
  // The thread fills `decks`, which may be read only after the join.
  reader.join();
  EXPECT_THAT(decks, ElementsAre("//JOB\n// EXEC\n", big));
  // The first deck is 6 + 8 = 14 bytes, the second 3 * 1048576 = 3145728.
  EXPECT_THAT(SpaceTrail(), ElementsAre("submit-deck refused: rdr: reader not there",
                                        "submit-deck success: rdr, 14 bytes",
                                        "submit-deck success: rdr, 3145728 bytes"));
}

// Starts with one volume in the pool in both forms, vol.cckd and vol.ckd, holding the same tracks.
class ConversionTest : public VolumesTest {
 protected:
  ConversionTest() {
    const std::string source =
        dir.Write("source.ckd", ckd::fixture::PlainImage({ckd::fixture::Track(0, {"data"}),
                                                          ckd::fixture::Track(1, {"more"})}));
    Must(ckd::Convert(source, Pool("vol.cckd"), ckd::kFormatCompressed));
    // Made from the compressed volume and not from the source, which is the same step that the
    // first test has the manager do, so the two plain files can be compared byte for byte.
    Must(ckd::Convert(Pool("vol.cckd"), Pool("vol.ckd"), ckd::kFormatPlain));
  }
  Result<domain::Volume> Convert(const std::string& volume, const std::string& new_name) {
    return manager->ConvertVolume(ctx, kActor, node.ID, "default", volume, new_name);
  }
};

TEST_F(ConversionTest, WritesTheOtherFormUnderANewName) {
  const domain::Volume plain = Must(Convert("vol.cckd", "copy.ckd"));
  EXPECT_EQ(plain.Format, domain::kVolumeECKD);
  EXPECT_EQ(plain.Cylinders, 1u);
  EXPECT_EQ(plain.DeviceType, "3390");
  // The answer has to agree with what a listing of the pool says of the new volume.
  EXPECT_EQ(plain, ListedVolume("copy.ckd"));
  // Goes back the other way, from the copy just made, so the format follows from the source and is
  // not asked for.
  const domain::Volume packed = Must(Convert("copy.ckd", "copy.cckd"));
  EXPECT_EQ(packed.Format, domain::kVolumeCCKD);
  EXPECT_EQ(Must(ReadFile(Pool("copy.ckd"))), Must(ReadFile(Pool("vol.ckd"))));
  EXPECT_THAT(Trail(),
              ElementsAre("volume-convert success: default/vol.cckd to ckd as copy.ckd",
                          "volume-convert success: default/copy.ckd to cckd as copy.cckd"));
}

// Sets up sources in different use, tries each refusal, and ends with the uses that do not stand
// in the way of a conversion.
TEST_F(ConversionTest, RefusesWhatItCannotConvertSafely) {
  Must(WriteFile(Pool("taken.ckd"), "keep"));
  Must(WriteFile(Pool("notes.txt"), "not a volume at all"));
  // Engines write a plain volume in place, and read a compressed one only.
  Define("writer", 3, "vol.ckd", running);
  // Runs with the compressed volume attached, which must not hinder its conversion below.
  Define("reader", 4, "vol.cckd", running);
  domain::ExecutionSpace looker = Define("looker", 5, "looker.ckd", running);
  Must(ckd::Convert(Pool("vol.cckd"), Pool("looker.ckd"), ckd::kFormatPlain));
  // An active engine with a plain volume attached read-only does not write it. The change has to
  // be stored again, since the manager goes by the stored definition.
  looker.Devices[0].ReadOnly = true;
  Must(stores.definitions.PutExecutionSpace(ctx, looker));
  // May write its volume, but is stopped, so nothing changes the volume during a conversion.
  domain::ExecutionSpace idle = Define("idle", 6, "idle.ckd", stopped);
  Must(ckd::Convert(Pool("vol.cckd"), Pool("idle.ckd"), ckd::kFormatPlain));

  struct Case {
    std::string label;
    std::string volume;
    std::string new_name;
    // A pointer, so that null can choose the check by type instead of by class.
    const ErrorClass* error_class;  // Null for a validation error.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a source outside the pool", "../vol.ckd", "x.cckd", &store::ErrConflict,
       "a volume is named within its pool"},
      {"a target that is no name", "vol.ckd", "../x.cckd", nullptr, "name: must be"},
      {"an existing target", "vol.cckd", "taken.ckd", &ErrVolumeExists, "default/taken.ckd"},
      {"no such source", "gone.ckd", "x.cckd", &store::ErrNotFound, "default/gone.ckd"},
      {"no CKD source", "notes.txt", "x.cckd", nullptr,
       "volume: notes.txt is not a CKD volume, compressed or not: not a CKD image"},
      {"an active writer", "vol.ckd", "x.cckd", &ErrVolumeAttachedActive,
       "writer writes it; stop it before converting the volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<domain::Volume> result = Convert(c.volume, c.new_name);
    ASSERT_FALSE(result.ok());
    if (c.error_class) {
      EXPECT_TRUE(result.error().Is(*c.error_class)) << result.error();
    } else {
      EXPECT_NE(result.error().As<domain::ValidationError>(), nullptr) << result.error();
    }
    EXPECT_THAT(result.error().message(), HasSubstr(c.message));
    // Four of the six cases aim at this name, and none of them may leave a file behind.
    EXPECT_FALSE(FileExists(Pool("x.cckd")));
  }
  // The refusal must also leave the existing target's content alone.
  EXPECT_EQ(Must(ReadFile(Pool("taken.ckd"))), "keep");
  EXPECT_THAT(Trail(), ::testing::IsEmpty()) << "refusals before the conversion are not audited";

  // The three permitted sources: read by an active engine, attached read-only to one, and writable
  // by a stopped Execution Space.
  EXPECT_OK(Convert("vol.cckd", "from-read.ckd"));
  EXPECT_OK(Convert("looker.ckd", "from-looked.cckd"));
  EXPECT_OK(Convert("idle.ckd", "from-idle.cckd"));
}

// Run by the next test in a mount namespace of its own, on a small file system.
TEST_F(ConversionTest, OnASmallFileSystem) {
  const char* pool = getenv("TORMEL_TEST_SMALL_POOL");
  // Only the next test sets the variable, so an ordinary run skips this one.
  if (!pool) GTEST_SKIP() << "run by RefusesToUnpackWhatDoesNotFit";
  // Moves the Node's first pool to the small file system. It has to be stored before Convert looks
  // the pool up.
  node.StoragePools[0].Path = pool;
  Must(stores.nodes.PutNode(ctx, node));
  // The compressed image itself has to fit in the small file system; only its plain form must not.
  Must(WriteFile(JoinPath(pool, "big.cckd"),
                 ckd::fixture::CompressedImage{.cylinders = 10000}.Build()));
  const Result<domain::Volume> result = Convert("big.cckd", "big.ckd");
  // Printed and not checked here, since the test that started this process looks for these lines
  // in its output.
  fmt::print("answer: {}\n", result.ok() ? "ok" : result.error().message());
  fmt::print("left: {}\n", FileExists(JoinPath(pool, "big.ckd")));
}

TEST_F(ConversionTest, RefusesToUnpackWhatDoesNotFit) {
  // Skipped without root, because neither the mount namespace nor the mount could be made.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string pool = dir.Path("small");
  Must(MakeDirs(pool));
  // The private mount namespace keeps the tmpfs out of the rest of the system and drops it when
  // the child ends. The shell gets the pool as $0 and this binary as $1. The link /proc/self/exe
  // is resolved here, since within the shell it would name the shell.
  const CommandOutput run = Must(RunCommand(
      ctx,
      {.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                "mount -t tmpfs -o size=4m tmpfs \"$0\" && exec \"$1\" "
                "--gtest_filter=ConversionTest.OnASmallFileSystem",
                pool, std::filesystem::read_symlink("/proc/self/exe").string()},
       .env = {"LANG=C", "TORMEL_TEST_SMALL_POOL=" + pool, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}}));
  // Shows only that the mount and the child's test went through. The child would succeed even if
  // its test were skipped, so the refusal is proved by the output below.
  ASSERT_TRUE(run.status.success()) << run.out << run.err;
  // The amount of free space is left out of the match, as the compressed image already takes some
  // of it.
  EXPECT_THAT(run.out, HasSubstr("answer: conflict: the uncompressed volume needs 9 MiB and pool "
                                 "default has "));
  EXPECT_THAT(run.out, HasSubstr(" MiB free\n"));
  // The refused conversion must not leave a partly written target.
  EXPECT_THAT(run.out, HasSubstr("left: false"));
}

}  // namespace
}  // namespace tormel::runtime
