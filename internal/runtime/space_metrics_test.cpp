/*
 * Checks the log tail at the edges of its window and line limit, the /proc parsers on a
 * hand-written tree, and the identity check on the test's own process. NumberedLog makes files
 * whose line numbers show which part came back. The parser tests pass a temporary directory as the
 * proc root; MetricsFor takes no root and so runs on the real /proc.
 */
#include "internal/runtime/space_metrics.h"

#include <unistd.h>

#include "internal/runtime/process_identity.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;

// Numbered lines "line 1", "line 2", ... padded with dots to exactly `bytes` bytes, each line
// `width` bytes with its newline.
std::string NumberedLog(size_t bytes, size_t width = 64) {
  std::string text;
  for (size_t n = 1; text.size() < bytes; ++n) {
    std::string line = fmt::format("line {}", n);
    // One byte is left for the newline, so that a line takes up exactly width bytes.
    line.resize(width - 1, '.');
    text += line + "\n";
  }
  text.resize(bytes);
  // Cutting to size may have split the last line; it ends in a newline all the same.
  if (!text.empty()) text.back() = '\n';
  return text;
}

TEST(TailLog, WindowAndLimits) {
  // Written out here instead of being shared with the implementation, so that a change of the
  // window shows up as a failure.
  constexpr size_t kWindow = 262'144;
  // Of 4096 lines, the last 2000 begin at 4096 - 2000 + 1 = 2097 and the last 200 at 3897. The
  // values 0, 2001 and 5000 are out of range and fall back to 200.
  const struct {
    std::string name;
    size_t bytes;
    int64_t wanted;
    size_t lines;
    bool truncated;
    std::string first;  // Of the lines returned.
  } cases[] = {
      // 4096 lines of 64 bytes fill the window exactly: the first line stays.
      {"exactly the window, all", kWindow, 2000, 2000, true, "line 2097"},
      {"exactly the window, default", kWindow, 0, 200, true, "line 3897"},
      {"exactly the window, one", kWindow, 1, 1, true, "line 4096"},
      {"above the limit", kWindow, 2001, 200, true, "line 3897"},
      {"far above the limit", kWindow, 5000, 200, true, "line 3897"},
      {"short file", 64 * 10, 2000, 10, false, "line 1"},
      {"short file, one", 64 * 10, 1, 1, true, "line 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const LogTail tail = Must(TailLog(dir.Write("log", NumberedLog(c.bytes)), c.wanted));
    ASSERT_EQ(tail.Lines.size(), c.lines);
    EXPECT_EQ(tail.Truncated, c.truncated);
    EXPECT_TRUE(tail.Lines.front().starts_with(c.first + ".")) << tail.Lines.front();
  }
}

TEST(TailLog, TheFirstLineIsDroppedOnlyWhenTheFileIsLonger) {
  TempDir dir;
  // 256 lines of 1 KiB fill the window exactly: all are kept, and nothing was left out.
  const std::string window = NumberedLog(262'144, 1024);
  // Asking for 2000 lines keeps the line limit out of play, so only the window could shorten the
  // result.
  const LogTail exact = Must(TailLog(dir.Write("exact", window), 2000));
  ASSERT_EQ(exact.Lines.size(), 256u);
  EXPECT_FALSE(exact.Truncated);
  EXPECT_TRUE(exact.Lines.front().starts_with("line 1.")) << exact.Lines.front();

  // One byte more: the window starts inside the file, and its first line may be cut.
  const LogTail longer = Must(TailLog(dir.Write("longer", "x" + window), 2000));
  ASSERT_EQ(longer.Lines.size(), 255u);
  EXPECT_TRUE(longer.Truncated);
  EXPECT_TRUE(longer.Lines.front().starts_with("line 2.")) << longer.Lines.front();
  EXPECT_TRUE(longer.Lines.back().starts_with("line 256.")) << longer.Lines.back();
}

TEST(TailLog, EmptyAndMissingFiles) {
  TempDir dir;
  // The three files that exist all trim to an empty body, and the one empty line that splitting it
  // gives must not be reported.
  const struct {
    std::string name;
    std::optional<std::string> content;
  } cases[] = {{"missing", std::nullopt}, {"one newline", "\n"}, {"empty", ""}, {"newlines", "\n\n\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without content just the path is made, so no file exists there.
    const std::string path = c.content ? dir.Write(c.name, *c.content) : dir.Path(c.name);
    const LogTail tail = Must(TailLog(path, 10));
    EXPECT_TRUE(tail.Lines.empty());
    EXPECT_FALSE(tail.Truncated);
  }
  // A directory cannot be read as a log.
  EXPECT_FALSE(TailLog(dir.path(), 10).ok());
}

TEST(ProcessReaders, FixtureTree) {
  TempDir proc;
  // The longer key comes first, so a match on the bare prefix would give 5.
  proc.Write("stat", "cpu 1 2 3 4\nbtime_extra 5\nbtime 1700000000\n");
  // The blanks around 512 have to be trimmed before the number parses.
  proc.Write("41/io", "rchar: 9\nread_bytes: 4096\nwrite_bytes:  512 \n");
  // Process 42 lacks write_bytes, and process 40, asked for below, has no directory at all;
  // neither may count as accounted.
  proc.Write("42/io", "read_bytes: 4096\n");
  // The command name holds blanks and a parenthesis.
  const std::string fields_before = "S 1 2 3 4 5 6 7 8 9 10";  // 11 fields before utime
  // 250 user and 50 system ticks make 300, which at 100 a second are the 3 CPU seconds expected
  // below.
  proc.Write("41/task/43/stat", "43 (cpu 0/TCG) x) " + fields_before + " 250 50 0 0\n");
  proc.Write("41/task/44/stat", "44 (short) S 1 2\n");
  proc.Write("41/task/45/stat", "45 (bad) " + fields_before + " 250 x 0 0\n");

  EXPECT_EQ(ReadBootTime(proc.path()), 1'700'000'000);
  EXPECT_EQ(ReadBootTime(proc.Path("none")), 0);

  const ProcIO both = ReadProcIO(41, proc.path());
  EXPECT_EQ(both.ReadBytes, 4096u);
  EXPECT_EQ(both.WrittenBytes, 512u);
  EXPECT_TRUE(both.Accounted);
  EXPECT_FALSE(ReadProcIO(42, proc.path()).Accounted);
  EXPECT_FALSE(ReadProcIO(40, proc.path()).Accounted);

  EXPECT_EQ(ReadThreadCPUTicks(41, 43, proc.path()), 300u);
  // Thread 44 has too few fields, 45 has a system time that is no number and 46 has no file, so
  // only the first entry remains.
  const std::vector<VCPUMetrics> vcpus =
      VCPUMetricsFor({{0, 41, 43}, {1, 41, 44}, {2, 41, 45}, {3, 41, 46}}, proc.path());
  ASSERT_EQ(vcpus.size(), 1u);
  EXPECT_EQ(vcpus[0].Index, 0);
  EXPECT_DOUBLE_EQ(vcpus[0].CPUSeconds, 3);
}

TEST(MetricsFor, OnlyTheProcessThatTheRecordNames) {
  const ProcStat self = Must(ReadProc(getpid()));
  const Metrics mine = MetricsFor(getpid(), self.StartTicks);
  EXPECT_TRUE(mine.Available);
  EXPECT_GT(mine.HostResidentBytes, 0u);
  // A process that started within the last second has an uptime of 0, so 0 has to pass.
  EXPECT_GE(mine.UptimeSeconds, 0);
  EXPECT_EQ(mine.Note, kHostSideNote);

  // Start ticks that are one off stand for a reused process id. Zero ticks and ids below 1 are
  // refused before /proc is read.
  for (const auto& [pid, ticks] : {std::pair<int64_t, uint64_t>{getpid(), self.StartTicks + 1},
                                   {getpid(), 0}, {0, 1}, {-1, 1}}) {
    const Metrics other = MetricsFor(pid, ticks);
    EXPECT_FALSE(other.Available) << pid << " " << ticks;
    // The first pair names a live process, so these checks show that none of its figures get into
    // the answer.
    EXPECT_EQ(other.CPUSeconds, 0);
    EXPECT_EQ(other.HostResidentBytes, 0u);
    EXPECT_EQ(other.Note, kHostSideNote);
  }
}

}  // namespace
}  // namespace tormel::runtime
