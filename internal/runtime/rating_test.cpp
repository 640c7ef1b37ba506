#include "internal/runtime/rating.h"

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::UnorderedElementsAre;

// The reference program's encoding, instruction by instruction.
constexpr std::string_view kProgramHex =
    "c02100400000" "c07103fffff8" "c0512545f491" "c0800000003f" "c0d100300000" "c01100007ff8"
    "a7990000" "c25041c64e6d" "c25800003039" "eb650008000c" "b9800067" "a751000f" "a7840004"
    "b9800061" "e34620000004" "b9080045" "e34620000024" "e33620080004" "e35620100024" "0de8"
    "a79b0001" "eba90002000c" "ebaa0002000d" "b92000a9" "a7840006" "b9080049" "b9820045"
    "a79fffff" "a774ffce" "e3e0d0000024" "b90400b5" "b90c00b4" "b98200b4" "ebbb0003000d"
    "b90800cb" "e3e0d0000004" "07fe";

constexpr std::string_view kProgramSource = R"(
  lgfi %r2,0x400000
  lgfi %r7,0x3fffff8
  lgfi %r5,0x2545f491
  larl %r8,sub
  lgfi %r13,0x300000
  lgfi %r1,0x7ff8
  lghi %r9,0
loop:
  msgfi %r5,1103515245
  agfi %r5,12345
  srlg %r6,%r5,8
  ngr %r6,%r7
  tmll %r5,0xf
  brc 8,far
  ngr %r6,%r1
far:
  lg %r4,0(%r6,%r2)
  agr %r4,%r5
  stg %r4,0(%r6,%r2)
  lg %r3,8(%r6,%r2)
  stg %r5,16(%r6,%r2)
  basr %r14,%r8
  aghi %r9,1
  srlg %r10,%r9,2
  sllg %r10,%r10,2
  cgr %r10,%r9
  brc 8,skip
  agr %r4,%r9
  xgr %r4,%r5
skip:
  cghi %r9,-1
  brc 7,loop
sub:
  stg %r14,0(%r13)
  lgr %r11,%r5
  msgr %r11,%r4
  xgr %r11,%r4
  sllg %r11,%r11,3
  agr %r12,%r11
  lg %r14,0(%r13)
  bcr 15,%r14
)";

TEST(RatingProgram, IsTheReferenceProgramAtItsAddress) {
  const std::string image = RatingProgram();
  ASSERT_EQ(image.size(), 65792u);
  EXPECT_EQ(HexEncode(AsBytes(image.substr(0, 8))), "0000000000010000");
  EXPECT_EQ(HexEncode(AsBytes(image.substr(65536, 180))), kProgramHex);
  EXPECT_EQ(image.find_first_not_of('\0', 65536 + 180), std::string::npos);
  EXPECT_EQ(image.find_first_not_of('\0', 8), 65536u);
}

// An assembler no one here wrote resolves the labels, so a wrong branch distance shows.
TEST(RatingProgram, MatchesWhatTheAssemblerMakes) {
  TempDir dir;
  const std::string source = dir.Write("program.s", kProgramSource);
  RunTool({"s390x-linux-gnu-as", "-march=z10", "-o", dir.Path("program.o"), source});
  RunTool({"s390x-linux-gnu-objcopy", "-O", "binary", "-j", ".text", dir.Path("program.o"),
           dir.Path("program.bin")});
  EXPECT_EQ(HexEncode(AsBytes(RatingProgram().substr(65536, 180))),
            HexEncode(AsBytes(Must(ReadFile(dir.Path("program.bin"))))));
}

TEST(RatingOrphans, AreRatingEnginesOfTheEngineThatProcessOneAdopted) {
  TempDir proc;
  const std::string engine = "/opt/tormel/tormel-system-s390x";
  const std::string rating_machine = "tormel-ccw-0.1,execution-space-name=rating,execution-space-id=1";
  auto process = [&](std::string pid, std::vector<std::string> argv, std::string parent) {
    std::string cmdline;
    for (const std::string& argument : argv) cmdline += argument + '\0';
    proc.Write(pid + "/cmdline", cmdline);
    proc.Write(pid + "/stat", fmt::format("{} (tormel-sys) S) S {} {} 0 0", pid, parent, pid));
  };
  process("101", {engine, "-machine", rating_machine}, "1");
  process("102", {engine, "-machine", rating_machine}, "4242");  // Its daemon still runs.
  process("103", {engine, "-machine", "tormel-ccw-0.1,execution-space-name=web"}, "1");
  process("104", {"/other/engine", "-machine", rating_machine}, "1");
  process("105", {engine, "-nodefaults", "-machine", rating_machine}, "1");
  proc.Write("106/cmdline", engine + '\0');  // No stat file: gone while being read.
  proc.Write("self/cmdline", engine + '\0' + rating_machine + '\0');
  EXPECT_THAT(RatingOrphans(proc.path(), engine), UnorderedElementsAre(101, 105));
  EXPECT_THAT(RatingOrphans(proc.Path("absent"), engine), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tormel::runtime
