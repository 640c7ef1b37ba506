// The volume commands, which need no daemon, on images built by the fixtures.

#include <fmt/format.h>

#include "pkg/base/file.h"
#include "pkg/base/process.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::cli::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::tormel::test::BuiltProgram;
using ::tormel::test::Must;
using ::tormel::test::Patiently;
using ::tormel::test::TempDir;
namespace fixture = ::tormel::ckd::fixture;

// Passes no API address or token. A failing command's exit code comes back in the result for the
// test to check.
CommandOutput Tormel(std::vector<std::string> args) {
  Command command;
  command.argv = {BuiltProgram("tormel")};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  return Must(RunCommand(Patiently(), command));
}

// A 3390 volume of `tracks` tracks (an even number), the first two holding data and the rest
// formatted empty, except for a record at the start of each group of 256 tracks.
std::string Plain(uint32_t tracks) {
  // Needs at least two tracks, since the first two are assigned without a check. For 3000 tracks
  // the group records fall on 0, 256 ... 2816, and track 0 then gets its own two records instead.
  std::vector<std::string> images;
  for (uint32_t track = 0; track < tracks; ++track) {
    images.push_back(fixture::Track(track, track % 256 == 0 ? std::vector<std::string>{"group"}
                                                             : std::vector<std::string>{}));
  }
  images[0] = fixture::Track(0, {"first record", "second"});
  images[1] = fixture::Track(1, {"head one"});
  std::string image = fixture::PlainImage(images);
  image[16] = static_cast<char>(0x90);
  return image;
}

// Six tracks at two a cylinder, of which only 0 and 3 get a stored image, each with a different
// second argument to StoredImage, so that one file holds both sorts.
std::string Compressed(bool wide) {
  fixture::CompressedImage compressed;
  compressed.cylinders = 3;
  compressed.wide = wide;
  compressed.images[0] = fixture::StoredImage(fixture::Track(0, {"zipped"}), 1);
  compressed.images[3] = fixture::StoredImage(fixture::Track(3, {"bzipped"}), 2);
  std::string image = compressed.Build();
  image[16] = static_cast<char>(0x90);
  return image;
}

// The kind is the exact text expected after the path; the cylinders also give the expected size as
// CKD.
struct InfoCase {
  std::string name;
  std::string image;
  std::string kind;
  uint32_t cylinders;
};

TEST(VolumeTest, InfoDescribesEachForm) {
  TempDir dir;
  const std::vector<InfoCase> cases = {
      {"plain.ckd", Plain(8), "CKD image", 4},
      {"packed.cckd", Compressed(false), "compressed CKD image (CCKD)", 3},
      {"wide.cckd", Compressed(true), "compressed CKD image (CCKD), 64-bit", 3},
  };
  for (const InfoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(c.name, c.image);
    const CommandOutput result = Tormel({"volume", "info", path});
    EXPECT_EQ(result.status.code, 0) << result.err;
    // The whole output is compared, spacing included. The size as CKD is worked out from the
    // geometry, not the file: 512 + 4 * 2 * 512 = 4608 bytes for the plain image, 512 + 3 * 2 *
    // 512 = 3584 for both compressed ones.
    EXPECT_EQ(result.out,
              fmt::format("{}: {}\n  device      3390\n  cylinders   {} of 2 tracks, 512 bytes a "
                          "track\n  file        {} bytes\n  as CKD      {} bytes\n",
                          path, c.kind, c.cylinders, c.image.size(),
                          512 + c.cylinders * 2 * 512));
    EXPECT_THAT(result.err, IsEmpty());
  }
}

TEST(VolumeTest, InfoNamesTheFileItCannotRead) {
  TempDir dir;
  // Both rounds write under the same name, so the garbage and the empty file have to be reported
  // by the same path.
  for (const std::string& content : {std::string("not an image at all"), std::string()}) {
    const std::string path = dir.Write("junk", content);
    const CommandOutput result = Tormel({"volume", "info", path});
    EXPECT_EQ(result.status.code, 1);
    EXPECT_THAT(result.err, ::testing::StartsWith(fmt::format("tormel: {}: ", path)));
    EXPECT_THAT(result.out, IsEmpty());
  }
  const CommandOutput missing = Tormel({"volume-info", dir.Path("absent")});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_THAT(missing.err, HasSubstr("absent"));
}

// No flag names the direction: the same command packs the plain image and unpacks the result, the
// second time in its one-word spelling. File sizes and decoded tracks are compared, not the raw
// bytes.
TEST(VolumeTest, ConvertsThereAndBackWithEqualTracks) {
  TempDir dir;
  const std::string plain = Plain(8);
  const std::string source = dir.Write("vol.ckd", plain);
  const CommandOutput there = Tormel({"volume", "convert", source, dir.Path("vol.cckd")});
  ASSERT_EQ(there.status.code, 0) << there.err;
  EXPECT_THAT(there.out, ::testing::StartsWith(dir.Path("vol.cckd") +
                                               ": compressed CKD image (CCKD)\n"));
  // Through a pipe: no progress at all.
  EXPECT_THAT(there.err, IsEmpty());
  const CommandOutput back =
      Tormel({"volume-convert", dir.Path("vol.cckd"), dir.Path("again.ckd")});
  ASSERT_EQ(back.status.code, 0) << back.err;
  EXPECT_THAT(back.out, ::testing::StartsWith(dir.Path("again.ckd") + ": CKD image\n"));
  EXPECT_THAT(back.err, IsEmpty());
  const std::string again = Must(ReadFile(dir.Path("again.ckd")));
  EXPECT_EQ(again.size(), plain.size());
  const std::vector<std::string> tracks = Must(fixture::ReadTracks(again));
  EXPECT_TRUE(tracks == Must(fixture::ReadTracks(plain))) << "the tracks differ";
  // Equality alone would also hold for two lists that were both cut short.
  EXPECT_EQ(tracks.size(), 8u);
}

TEST(VolumeTest, ConvertNeverReplacesAFile) {
  TempDir dir;
  const std::string source = dir.Write("vol.ckd", Plain(4));
  const std::string target = dir.Write("vol.cckd", "mine");
  const CommandOutput result = Tormel({"volume", "convert", source, target});
  EXPECT_EQ(result.status.code, 1);
  EXPECT_THAT(result.err, HasSubstr("vol.cckd exists"));
  // The message alone would not show a target that was truncated before the refusal.
  EXPECT_EQ(Must(ReadFile(target)), "mine");

  const CommandOutput missing = Tormel({"volume", "convert", dir.Path("none"), dir.Path("x")});
  EXPECT_EQ(missing.status.code, 1);
  EXPECT_THAT(missing.err, ::testing::StartsWith("tormel: " + dir.Path("none") + ": "));
  // A source that cannot be read must not leave a target behind.
  EXPECT_FALSE(FileExists(dir.Path("x")));
}

// Standard error on a pseudo-terminal, standard output on a pipe; prints what the terminal got.
constexpr char kOnATerminal[] = R"(
import os, pty, subprocess, sys
master, slave = pty.openpty()
child = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=slave)
os.close(slave)
seen = b''
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    seen += chunk
child.stdout.read()
sys.exit(child.wait() or sys.stdout.write(seen.decode()) and 0)
)";

// Runs the program under the script, whose standard output carries the terminal's bytes:
// result.out holds the progress, and result.err the script's own errors.
TEST(VolumeTest, ShowsProgressOnlyOnATerminal) {
  TempDir dir;
  // Progress comes at track 0 and every 256 tracks: 0, 8, 17 ... 93 percent of 3000.
  const std::string source = dir.Write("big.ckd", Plain(3000));
  const std::string script = dir.Write("on_terminal.py", kOnATerminal);
  Command command;
  command.argv = {Must(LookPath("/usr/bin/python3")), script, BuiltProgram("tormel"), "volume",
                  "convert", source, dir.Path("big.cckd")};
  const CommandOutput result = Must(RunCommand(Patiently(), command));
  ASSERT_EQ(result.status.code, 0) << result.err;
  // Each report a new tenth, none below 10 %, and the line erased at the end.
  ASSERT_THAT(result.out, ::testing::EndsWith("\r    \r"));
  // The 6 bytes are the erasing: a return, four blanks over the four characters of a report, a
  // return. What remains is reports of 5 bytes each, a return, a number three characters wide and
  // the percent sign, so the length must divide by 5.
  const std::string reports = result.out.substr(0, result.out.size() - 6);
  ASSERT_EQ(reports.size() % 5, 0u) << reports;
  int last = 0;
  for (size_t at = 0; at < reports.size(); at += 5) {
    ASSERT_EQ(reports[at], '\r');
    ASSERT_EQ(reports[at + 4], '%');
    const int percent = std::stoi(reports.substr(at + 1, 3));
    EXPECT_GE(percent, 10);
    EXPECT_LT(percent, 100);
    // Whole tenths must rise: 51 after 42 passes (5 > 4), while 59 after 51 would fail (5 > 5).
    // Starting from 0, the first report passes from 10 on.
    EXPECT_GT(percent / 10, last / 10);
    last = percent;
  }
  // Of the twelve points, 17, 25, 34, 42, 51, 68, 76, 85 and 93 open a new tenth, which makes nine
  // reports; the test asks for at least five.
  EXPECT_GE(reports.size() / 5, 5u) << reports;
  EXPECT_TRUE(FileExists(dir.Path("big.cckd")));
}

}  // namespace
}  // namespace tormel::cli::test
