/*
 * Measures a running engine from outside, through its /proc entries and its QMP monitor, and reads
 * the end of its log. MeasureExecutionSpace drives the measuring: the live record gives a process
 * id and start ticks, MetricsFor checks that pair and fills in the process figures, and then the
 * share, the vCPU threads, the rating and the instruction counts are added in turn. A failure
 * after the process check leaves figures out rather than giving an error. The readers of /proc
 * take its root as a parameter, so that they can run on a fixture tree.
 */
#include "internal/runtime/space_metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "internal/qmp/monitor.h"
#include "internal/qmp/operations.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/process_identity.h"
#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// The tick rate of the times in /proc: 250 ticks are 2.5 seconds. MetricsFor divides the start
// ticks by the same rate.
constexpr double kTicksPerSecond = 100;
// Bounds the memory and the reading time of one call, however large the log has grown.
constexpr int64_t kLogWindow = 256 * 1024;
constexpr int64_t kMaxLogLines = 2000;
constexpr int64_t kDefaultLogLines = 200;

// The page size cannot change while the system runs, so one system call serves the whole process;
// initialising the static is thread-safe.
uint64_t PageSize() {
  static const uint64_t size = uint64_t(sysconf(_SC_PAGESIZE));
  return size;
}

// Read once and kept for the life of the process, the 0 for unknown included; with 0, MetricsFor
// leaves the uptime at 0.
int64_t BootTime() {
  static const int64_t boot = ReadBootTime();
  return boot;
}

}  // namespace

void VCPUMetrics::Describe(json::Form& form) {
  form.Field("index", Index);
  form.Field("cpu_seconds", CPUSeconds);
  form.Field("instructions", Instructions);
}

void Metrics::Describe(json::Form& form) {
  form.Field("available", Available);
  form.Field("uptime_seconds", UptimeSeconds);
  form.Field("cpu_seconds", CPUSeconds);
  form.Field("host_resident_bytes", HostResidentBytes);
  form.OmitEmpty("share", Share);
  form.Field("disk_read_bytes", DiskReadBytes);
  form.Field("disk_written_bytes", DiskWrittenBytes);
  form.Field("disk_accounted", DiskAccounted);
  form.Field("vcpu", VCPU);
  form.Field("instructions", Instructions);
  form.Field("instructions_counted", InstructionsCounted);
  form.OmitEmpty("instructions_note", InstructionsNote);
  form.Field("rated_mips", RatedMIPS);
  form.Field("note", Note);
}

std::optional<uint64_t> ReadThreadCPUTicks(int64_t pid, int64_t thread_id,
                                           const std::string& proc_root) {
  const Result<std::string> text =
      ReadFile(fmt::format("{}/{}/task/{}/stat", proc_root, pid, thread_id));
  if (!text.ok()) return std::nullopt;
  // The command name stands in parentheses and may itself hold blanks and parentheses, so fields
  // are counted from the last closing one.
  const size_t name_end = text->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  const std::vector<std::string_view> fields = Fields(std::string_view(*text).substr(name_end + 1));
  // Index 0 after the name is the state, field 3 of the whole line, which puts utime (field 14) at
  // index 11 and stime (field 15) at index 12.
  if (fields.size() <= 12) return std::nullopt;
  const std::optional<uint64_t> user = ParseInt<uint64_t>(fields[11]);
  const std::optional<uint64_t> system = ParseInt<uint64_t>(fields[12]);
  if (!user || !system) return std::nullopt;
  return *user + *system;
}

// A missing or unreadable file gives zeros that are not accounted. A file with just one of the two
// keys keeps that value but is not accounted either, so callers have to look at the flag to tell a
// real 0 from an unknown one.
ProcIO ReadProcIO(int64_t pid, const std::string& proc_root) {
  ProcIO io;
  const Result<std::string> text = ReadFile(fmt::format("{}/{}/io", proc_root, pid));
  if (!text.ok()) return io;
  bool read = false;
  bool written = false;
  for (const std::string_view line : Split(*text, '\n')) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::optional<uint64_t> value = ParseInt<uint64_t>(Trim(line.substr(colon + 1)));
    if (!value) continue;
    const std::string_view key = line.substr(0, colon);
    if (key == "read_bytes") {
      io.ReadBytes = *value;
      read = true;
    } else if (key == "write_bytes") {
      io.WrittenBytes = *value;
      written = true;
    }
  }
  io.Accounted = read && written;
  return io;
}

int64_t ReadBootTime(const std::string& proc_root) {
  const Result<std::string> text = ReadFile(proc_root + "/stat");
  if (!text.ok()) return 0;
  for (const std::string_view line : Split(*text, '\n')) {
    // The blank after the key keeps longer keys such as btime_extra from matching.
    if (!line.starts_with("btime ")) continue;
    return ParseInt<int64_t>(Trim(line.substr(6))).value_or(0);
  }
  return 0;
}

Metrics MetricsFor(int64_t pid, uint64_t start_ticks) {
  Metrics metrics{.Note = std::string(kHostSideNote)};
  // Without both halves of the pair, the process could not be told from a later one with the same
  // id, so nothing is measured.
  if (pid <= 0 || start_ticks == 0) return metrics;
  const Result<ProcStat> stat = ReadProc(pid);
  if (!stat.ok() || !stat->Alive || stat->StartTicks != start_ticks) return metrics;
  metrics.Available = true;
  metrics.CPUSeconds = double(stat->UserTicks + stat->SystemTicks) / kTicksPerSecond;
  metrics.HostResidentBytes = stat->ResidentPages * PageSize();
  const ProcIO io = ReadProcIO(pid);
  metrics.DiskReadBytes = io.ReadBytes;
  metrics.DiskWrittenBytes = io.WrittenBytes;
  metrics.DiskAccounted = io.Accounted;
  if (const int64_t boot = BootTime(); boot > 0) {
    // Start ticks count from boot: with boot at second 1000 and 5000 ticks the process began at
    // 1050, so at 1080 its uptime is 30. A clock that was set back can make the difference
    // negative, and the uptime then stays 0.
    const int64_t uptime = Time::Now().unix_seconds() - (boot + int64_t(start_ticks / 100));
    if (uptime > 0) metrics.UptimeSeconds = uptime;
  }
  return metrics;
}

std::vector<VCPUMetrics> VCPUMetricsFor(const std::vector<VCPUThreadID>& threads,
                                        const std::string& proc_root) {
  std::vector<VCPUMetrics> metrics;
  for (const VCPUThreadID& thread : threads) {
    const std::optional<uint64_t> ticks = ReadThreadCPUTicks(thread.PID, thread.ThreadID, proc_root);
    // A thread may have ended since it was listed. Leaving it out means that positions in the
    // result need not match vCPU numbers, so users have to go by Index.
    if (!ticks) continue;
    metrics.push_back({.Index = thread.Index, .CPUSeconds = double(*ticks) / kTicksPerSecond});
  }
  return metrics;
}

// Reads the end of the file into one buffer, splits it, drops a first line that may be cut and
// then keeps the last lines up to the limit. Truncated covers both causes: a file longer than the
// window and more lines than asked for.
Result<LogTail> TailLog(const std::string& path, int64_t wanted) {
  LogTail tail;
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    if (errno == ENOENT) return tail;
    return Errorf("opening {}: {}", path, Error::FromErrno());
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) return Errorf("reading {}: {}", path, Error::FromErrno());
  // The size is taken once, so lines that are appended during the read are not included.
  const int64_t size = status.st_size;
  const bool cut = size > kLogWindow;
  const int64_t start = cut ? size - kLogWindow : 0;
  std::string text(size_t(size - start), '\0');
  size_t done = 0;
  while (done < text.size()) {
    // A read may return fewer bytes than asked for, so each round goes on behind what is already
    // there.
    const ssize_t n = pread(file.get(), text.data() + done, text.size() - done, start + off_t(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errorf("reading {}: {}", path, Error::FromErrno());
    }
    if (n == 0) break;  // The file shrank.
    done += size_t(n);
  }
  // If the file shrank, the rest of the buffer still holds null bytes, which are cut off here.
  text.resize(done);
  // Trailing newlines all go, so blank lines at the very end do not use up the limit.
  const std::string_view body = TrimRight(text, "\n");
  // The lines are views into text, which therefore must not change until they are copied into the
  // tail.
  std::vector<std::string_view> lines = Split(body, '\n');
  // The window may begin in the middle of a line. The first one goes even when the cut happens to
  // fall on a line boundary, as this is not checked.
  if (cut && !lines.empty()) lines.erase(lines.begin());
  // Splitting an empty body leaves one empty line, which would otherwise be reported as content of
  // an empty log.
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  const size_t limit = size_t(wanted >= 1 && wanted <= kMaxLogLines ? wanted : kDefaultLogLines);
  tail.Truncated = cut;
  if (lines.size() > limit) {
    lines.erase(lines.begin(), lines.end() - ptrdiff_t(limit));
    tail.Truncated = true;
  }
  for (const std::string_view line : lines) tail.Lines.emplace_back(line);
  return tail;
}

Metrics Manager::MeasureExecutionSpace(const Context& ctx, const std::string& id) {
  const Result<LiveRuntime> live = engines_.LiveRuntimeByID(ctx, id);
  if (!live.ok() || !live->live || !live->record) {
    return Metrics{.Note = std::string(kNotRunningNote)};
  }
  const domain::Runtime& record = *live->record;
  Metrics metrics = MetricsFor(record.PID, record.StartTicks);
  // The engine can exit after the live check, and then there is no point in asking its monitor.
  if (!metrics.Available) return metrics;

  const resources::Socket share{.Path = config_.ResourceSocket};
  // The share stays unset when its service gives no answer; the other figures do not depend on it.
  if (Result<resources::Usage> usage = share.Usage(ctx, id); usage.ok()) metrics.Share = *usage;

  Result<EngineConnection> engine = engines_.Monitor(ctx, id);
  // From here on, an early return hands back the figures gathered so far, with InstructionsCounted
  // still false.
  if (!engine.ok()) return metrics;
  qmp::Monitor& monitor = *engine->monitor;
  const Result<std::vector<qmp::VCPUThread>> threads =
      qmp::VCPUThreads(engines_.CommandContext(ctx), monitor);
  if (!threads.ok()) return metrics;
  std::vector<VCPUThreadID> ids;
  for (const qmp::VCPUThread& thread : *threads) {
    // The monitor knows only thread ids; they are looked up under the task directory of the
    // recorded engine process.
    ids.push_back({.Index = thread.CPUIndex, .PID = record.PID, .ThreadID = thread.ThreadID});
  }
  metrics.VCPU = VCPUMetricsFor(ids);

  // The rating is of the z/Architecture engine; other architectures run another program.
  const Result<domain::ExecutionSpace> space = stores_.definitions.GetExecutionSpace(ctx, id);
  if (space.ok() && space->Architecture == domain::kArchS390X) {
    // Scales with the threads that the monitor listed, not with those whose times could be read:
    // four listed threads give four times the rate.
    metrics.RatedMIPS = rating_.Rate(false) * double(threads->size());
  }

  const Result<std::vector<qmp::ProcessorInstructions>> counts =
      qmp::Instructions(engines_.CommandContext(ctx), monitor);
  if (!counts.ok()) {
    // An engine that lacks the command answers CommandNotFound, which becomes advice to activate
    // again; any other failure keeps its own message.
    const qmp::ErrorReply* reply = counts.error().As<qmp::ErrorReply>();
    metrics.InstructionsNote = reply != nullptr && reply->Class == "CommandNotFound"
                                   ? std::string(kNoInstructionCounterNote)
                                   : counts.error().message();
    return metrics;
  }
  for (const qmp::ProcessorInstructions& count : *counts) {
    metrics.Instructions += count.Instructions;
    // Matched by index because unreadable threads have no entry. The total still includes the
    // instructions of such a processor.
    for (VCPUMetrics& vcpu : metrics.VCPU) {
      if (vcpu.Index == count.CPUIndex) vcpu.Instructions = count.Instructions;
    }
  }
  metrics.InstructionsCounted = true;
  return metrics;
}

// Needs no live engine, so the log of a stopped one can be read in the same way.
Result<LogTail> Manager::ExecutionSpaceLog(const std::string& id, int64_t wanted) const {
  return TailLog(layout_.EngineLogPath(id), wanted);
}

}  // namespace tormel::runtime
