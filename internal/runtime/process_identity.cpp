/*
 * Tells a process from a later one that was given the same id, by pairing the id with the start
 * time in /proc. Owned makes that comparison on what ReadProc reads and ParseStat takes apart.
 * Signal and WaitUntilGone first get a process descriptor through OpenOwned and then act on that
 * alone, so a reused id cannot misdirect them.
 */
#include "internal/runtime/process_identity.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "pkg/base/file.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// Positions among the fields that follow the command name.
constexpr size_t kStateField = 0;
// The kernel numbers the fields from 1 and the state is the third, so a position here is that
// number less 3: field 14 is at 11, field 22 at 19.
constexpr size_t kUserTicksField = 11;
constexpr size_t kSystemTicksField = 12;
constexpr size_t kStartTicksField = 19;
constexpr size_t kResidentPagesField = 21;

// A descriptor for the process if it is owned, else an invalid one. Checking after the descriptor
// is open leaves no moment in which the id could pass to another process unnoticed.
Result<UniqueFd> OpenOwned(int64_t pid, uint64_t start_ticks) {
  UniqueFd process(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  // Owned reads from /proc and may change errno before it is looked at.
  const int failure = errno;
  // Asked before the descriptor is examined, so a process that has gone gives an invalid
  // descriptor and not an error.
  if (!TRY(Owned(pid, start_ticks))) return UniqueFd();
  if (!process.valid()) return Errorf("opening process {}: {}", pid, Error::FromErrno(failure));
  return process;
}

}  // namespace

Result<ProcStat> ParseStat(std::string_view line) {
  // The command name may itself hold blanks and parentheses.
  const size_t name_end = line.rfind(')');
  // The last parenthesis is the one that closes the name: for "7 (a) b) S 1" the fields start at
  // "S".
  if (name_end == line.npos || name_end + 1 == line.size()) return Error("malformed stat line");
  const std::vector<std::string_view> fields = Fields(line.substr(name_end + 1));
  if (fields.size() <= kStartTicksField) {
    return Errorf("stat line has {} fields after comm, need {}", fields.size(),
                  kStartTicksField + 1);
  }
  const std::optional<uint64_t> start = ParseInt<uint64_t>(fields[kStartTicksField]);
  if (!start) return Errorf("start time is not a number: {}", Quote(fields[kStartTicksField]));

  // Only the start time is indispensable. A count that is missing or unreadable is taken as 0.
  auto count = [&](size_t field) -> uint64_t {
    return field < fields.size() ? ParseInt<uint64_t>(fields[field]).value_or(0) : 0;
  };
  const char state = fields[kStateField].front();
  // A zombie still has its stat line and start time but has already ended, so it does not count as
  // alive.
  return ProcStat{.StartTicks = *start,
                  .UserTicks = count(kUserTicksField),
                  .SystemTicks = count(kSystemTicksField),
                  .ResidentPages = count(kResidentPagesField),
                  .State = state,
                  .Alive = state != 'Z' && state != 'X'};
}

// A process that is gone is an answer, not an error; an error means that its state could not be
// learned.
Result<ProcStat> ReadProc(int64_t pid) {
  const ProcStat gone{.PID = pid};
  if (pid <= 0) return gone;
  const Result<std::string> line = ReadFile(fmt::format("/proc/{}/stat", pid));
  if (!line.ok()) {
    // ESRCH: reaped between the opening and the reading.
    if (line.error().IsErrno(ENOENT) || line.error().IsErrno(ESRCH)) return gone;
    return Errorf("reading process {}: {}", pid, line.error());
  }
  ProcStat stat = TRY(ParseStat(*line).Wrap("reading process {}", pid));
  stat.PID = pid;
  return stat;
}

Result<bool> Owned(int64_t pid, uint64_t start_ticks) {
  // A start time of 0 identifies no process, so it never matches.
  if (pid <= 0 || start_ticks == 0) return false;
  const ProcStat stat = TRY(ReadProc(pid));
  return stat.Alive && stat.StartTicks == start_ticks;
}

Status Signal(int64_t pid, uint64_t start_ticks, int signal) {
  const UniqueFd process = TRY(OpenOwned(pid, start_ticks));
  if (!process.valid()) {
    return Errorf("{}: refusing to send {} to pid {}", ErrNotOwned, SignalName(signal), pid);
  }
  // ESRCH means that the process ended after the check, which leaves nothing to signal and counts
  // as success.
  if (syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0) == 0 || errno == ESRCH) {
    return {};
  }
  return Errorf("signalling pid {}: {}", pid, Error::FromErrno());
}

Status WaitUntilGone(const Context& ctx, int64_t pid, uint64_t start_ticks) {
  const UniqueFd process = TRY(OpenOwned(pid, start_ticks));
  // The descriptor turns readable when the process ends, even if it has not been reaped. One that
  // is gone or not owned needs no wait.
  return process.valid() ? WaitFd(ctx, process.get(), POLLIN) : Status();
}

}  // namespace tormel::runtime
