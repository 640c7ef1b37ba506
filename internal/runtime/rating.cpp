#include "internal/runtime/rating.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <map>

#include "internal/qmp/client.h"
#include "internal/qmp/operations.h"
#include "internal/runtime/engine_probes.h"
#include "pkg/base/defer.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/process.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// Also how a leftover rating engine is recognised.
#define TORMEL_RATING_MACHINE "tormel-ccw-0.1,execution-space-name=rating,"
constexpr std::string_view kRatingMachinePrefix = TORMEL_RATING_MACHINE;
constexpr std::string_view kRatingMachine = TORMEL_RATING_MACHINE "execution-space-id=1";
#undef TORMEL_RATING_MACHINE
constexpr size_t kProgramAddress = 0x10000;
constexpr size_t kImageBytes = kProgramAddress + 256;

// Appends instructions and patches the relative-immediate fields that refer to labels.
class Assembler {
 public:
  void Emit(std::initializer_list<uint8_t> bytes) { code_.insert(code_.end(), bytes); }
  void Label(const std::string& name) { labels_[name] = code_.size(); }
  // The instruction last emitted has a `width`-byte field at `at` that counts halfwords from its
  // start to the label.
  void Refer(const std::string& name, size_t at, size_t width) {
    fixups_.push_back({name, at, width});
  }

  std::vector<uint8_t> Finish() const {
    std::vector<uint8_t> code = code_;
    for (const Fixup& fixup : fixups_) {
      const auto distance = (static_cast<int64_t>(labels_.at(fixup.label)) -
                             static_cast<int64_t>(fixup.at - 2)) / 2;
      for (size_t i = 0; i < fixup.width; ++i) {
        code[fixup.at + i] = static_cast<uint8_t>(distance >> (8 * (fixup.width - 1 - i)));
      }
    }
    return code;
  }

 private:
  struct Fixup {
    std::string label;
    size_t at;
    size_t width;
  };
  std::vector<uint8_t> code_;
  std::map<std::string, size_t> labels_;
  std::vector<Fixup> fixups_;
};

std::vector<uint8_t> AssembleReferenceProgram() {
  Assembler a;
  a.Emit({0xC0, 0x21, 0x00, 0x40, 0x00, 0x00});  // LGFI  R2,X'00400000'   data area
  a.Emit({0xC0, 0x71, 0x03, 0xFF, 0xFF, 0xF8});  // LGFI  R7,X'03FFFFF8'   64 MiB mask
  a.Emit({0xC0, 0x51, 0x25, 0x45, 0xF4, 0x91});  // LGFI  R5,X'2545F491'   seed
  a.Emit({0xC0, 0x80, 0x00, 0x00, 0x00, 0x00});  // LARL  R8,sub
  a.Refer("sub", 20, 4);
  a.Emit({0xC0, 0xD1, 0x00, 0x30, 0x00, 0x00});  // LGFI  R13,X'00300000'  save area
  a.Emit({0xC0, 0x11, 0x00, 0x00, 0x7F, 0xF8});  // LGFI  R1,X'7FF8'       32 KiB mask
  a.Emit({0xA7, 0x99, 0x00, 0x00});              // LGHI  R9,0
  a.Label("loop");
  a.Emit({0xC2, 0x50, 0x41, 0xC6, 0x4E, 0x6D});  // MSGFI R5,1103515245
  a.Emit({0xC2, 0x58, 0x00, 0x00, 0x30, 0x39});  // AGFI  R5,12345
  a.Emit({0xEB, 0x65, 0x00, 0x08, 0x00, 0x0C});  // SRLG  R6,R5,8
  a.Emit({0xB9, 0x80, 0x00, 0x67});              // NGR   R6,R7
  a.Emit({0xA7, 0x51, 0x00, 0x0F});              // TMLL  R5,X'000F'
  a.Emit({0xA7, 0x84, 0x00, 0x00});              // BRC   8,far
  a.Refer("far", 68, 2);
  a.Emit({0xB9, 0x80, 0x00, 0x61});  // NGR   R6,R1
  a.Label("far");
  a.Emit({0xE3, 0x46, 0x20, 0x00, 0x00, 0x04});  // LG    R4,0(R6,R2)
  a.Emit({0xB9, 0x08, 0x00, 0x45});              // AGR   R4,R5
  a.Emit({0xE3, 0x46, 0x20, 0x00, 0x00, 0x24});  // STG   R4,0(R6,R2)
  a.Emit({0xE3, 0x36, 0x20, 0x08, 0x00, 0x04});  // LG    R3,8(R6,R2)
  a.Emit({0xE3, 0x56, 0x20, 0x10, 0x00, 0x24});  // STG   R5,16(R6,R2)
  a.Emit({0x0D, 0xE8});                          // BASR  R14,R8
  a.Emit({0xA7, 0x9B, 0x00, 0x01});              // AGHI  R9,1
  a.Emit({0xEB, 0xA9, 0x00, 0x02, 0x00, 0x0C});  // SRLG  R10,R9,2
  a.Emit({0xEB, 0xAA, 0x00, 0x02, 0x00, 0x0D});  // SLLG  R10,R10,2
  a.Emit({0xB9, 0x20, 0x00, 0xA9});              // CGR   R10,R9
  a.Emit({0xA7, 0x84, 0x00, 0x00});              // BRC   8,skip
  a.Refer("skip", 126, 2);
  a.Emit({0xB9, 0x08, 0x00, 0x49});  // AGR   R4,R9
  a.Emit({0xB9, 0x82, 0x00, 0x45});  // XGR   R4,R5
  a.Label("skip");
  a.Emit({0xA7, 0x9F, 0xFF, 0xFF});  // CGHI  R9,-1
  a.Emit({0xA7, 0x74, 0x00, 0x00});  // BRC   7,loop
  a.Refer("loop", 142, 2);
  a.Label("sub");
  a.Emit({0xE3, 0xE0, 0xD0, 0x00, 0x00, 0x24});  // STG   R14,0(R13)
  a.Emit({0xB9, 0x04, 0x00, 0xB5});              // LGR   R11,R5
  a.Emit({0xB9, 0x0C, 0x00, 0xB4});              // MSGR  R11,R4
  a.Emit({0xB9, 0x82, 0x00, 0xB4});              // XGR   R11,R4
  a.Emit({0xEB, 0xBB, 0x00, 0x03, 0x00, 0x0D});  // SLLG  R11,R11,3
  a.Emit({0xB9, 0x08, 0x00, 0xCB});              // AGR   R12,R11
  a.Emit({0xE3, 0xE0, 0xD0, 0x00, 0x00, 0x04});  // LG    R14,0(R13)
  a.Emit({0x07, 0xFE});                          // BCR   15,R14
  return a.Finish();
}

// The parent of a process, from the fields of its stat file after the command's parenthesis.
std::optional<std::string> ParentOf(const std::string& stat) {
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  const std::vector<std::string_view> fields = Fields(std::string_view(stat).substr(end + 1));
  if (fields.size() < 2) return std::nullopt;
  return std::string(fields[1]);
}

Result<uint64_t> CountInstructions(const Context& ctx, qmp::Monitor& monitor) {
  uint64_t total = 0;
  for (const qmp::ProcessorInstructions& processor : TRY(qmp::Instructions(ctx, monitor))) {
    total += processor.Instructions;
  }
  return total;
}

// A fresh private directory in the system's temporary directory, removed with its content.
class ScratchDir {
 public:
  static Result<ScratchDir> Make() {
    const char* base = getenv("TMPDIR");
    std::string pattern = JoinPath(base && *base ? base : "/tmp", "tormel-rating-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) return SystemError("making a directory", pattern);
    return ScratchDir(std::move(pattern));
  }
  ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

Result<double> MeasureWith(const Context& ctx, const RatingSettings& settings,
                           const std::string& directory, Process& engine) {
  const std::string socket = JoinPath(directory, "qmp.sock");
  const qmp::UnixDialer dialer(200ms);
  std::unique_ptr<qmp::Monitor> monitor;
  for (;;) {
    Result<std::unique_ptr<qmp::Monitor>> dialled = dialer.Dial(ctx, socket);
    if (dialled.ok()) {
      monitor = std::move(*dialled);
      break;
    }
    // Waiting for the engine doubles as the pause between two dials.
    if (engine.Wait(ctx.WithTimeout(50ms)).ok()) {
      return Error("the engine ended before opening its monitor");
    }
    if (ctx.Done()) return Errorf("the engine did not open its monitor: {}", dialled.error());
  }
  Defer close([&] { monitor->Close(); });

  TRY(ctx.Sleep(settings.Warmup));
  const Result<uint64_t> first = CountInstructions(ctx, *monitor);
  if (!first.ok()) return first.error().Wrap("the engine does not count instructions");
  const auto start = Context::Clock::now();
  TRY(ctx.Sleep(settings.Window));
  const uint64_t second = TRY(CountInstructions(ctx, *monitor));
  const double seconds = std::chrono::duration<double>(Context::Clock::now() - start).count();
  if (second <= *first || seconds <= 0) return Error("the reference program did not run");
  return static_cast<double>(second - *first) / seconds / 1e6;
}

}  // namespace

std::string RatingProgram() {
  std::string image(kImageBytes, '\0');
  image[4] = 0x00;
  image[5] = 0x01;  // X'00010000', big-endian
  const std::vector<uint8_t> program = AssembleReferenceProgram();
  std::copy(program.begin(), program.end(), image.begin() + kProgramAddress);
  return image;
}

std::vector<pid_t> RatingOrphans(const std::string& proc, const std::string& engine) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
    const std::string name = entry.path().filename();
    const std::optional<pid_t> pid = ParseInt<pid_t>(name);
    if (!pid) continue;
    const Result<std::string> cmdline = ReadFile(JoinPath(proc, name, "cmdline"));
    const Result<std::string> stat = ReadFile(JoinPath(proc, name, "stat"));
    if (!cmdline.ok() || !stat.ok()) continue;
    const std::vector<std::string_view> arguments =
        Split(TrimRight(*cmdline, std::string_view("\0", 1)), '\0');
    const bool rating = std::ranges::any_of(arguments, [](std::string_view argument) {
      return argument.starts_with(kRatingMachinePrefix);
    });
    if (arguments.empty() || arguments[0] != engine || !rating) continue;
    if (ParentOf(*stat) == "1") found.push_back(*pid);
  }
  return found;
}

void ReapRatingOrphans(const std::string& engine) {
  for (const pid_t pid : RatingOrphans("/proc", engine)) kill(pid, SIGKILL);
}

Result<double> MeasureRating(const Context& ctx, const RatingSettings& settings) {
  const ScratchDir directory = TRY(ScratchDir::Make());
  const std::string image = JoinPath(directory.path(), "program");
  TRY(WriteFile(image, RatingProgram(), 0600));

  Command command;
  command.argv = {settings.Engine};
  if (!settings.FirmwarePath.empty()) command.argv.insert(command.argv.end(), {"-L", settings.FirmwarePath});
  command.argv.insert(command.argv.end(),
                      {"-no-user-config", "-nodefaults", "-display", "none", "-machine",
                       std::string(kRatingMachine), "-accel", "tcg", "-smp", "1", "-m", "128M",
                       "-kernel", image, "-qmp",
                       fmt::format("unix:{},server=on,wait=off",
                                   JoinPath(directory.path(), "qmp.sock"))});
  // Should this thread end first, the engine goes with it.
  command.parent_death_signal = SIGKILL;

  ReapRatingOrphans(settings.Engine);
  Result<Process> started = Process::Start(command);
  if (!started.ok()) return started.error().Wrap("starting the engine");
  Process& engine = *started;
  Defer end_engine([&] {
    if (const Status killed = engine.Signal(SIGKILL); !killed.ok()) {
      fmt::print(stderr, "tormel: stopping the rating engine: {}\n", killed.error());
    }
    // The parent-death signal follows this thread, so it must not return before the engine ends.
    if (!engine.Wait().ok()) fmt::print(stderr, "tormel: the rating engine was not reaped\n");
  });
  return MeasureWith(ctx, settings, directory.path(), engine);
}

ProcessorRating::ProcessorRating(RatingSettings settings, Logger log)
    : settings_(std::move(settings)), log_(std::move(log)) {}

ProcessorRating::~ProcessorRating() {
  stop_.Cancel();
  if (refresher_.joinable()) refresher_.join();
}

double ProcessorRating::Cached() const {
  const std::optional<std::string> key = EngineKey(settings_.Engine);
  if (!key) return 0;
  const std::lock_guard lock(mutex_);
  const auto found = cache_.find(*key);
  return found == cache_.end() ? 0 : found->second;
}

double ProcessorRating::Rate(bool force) {
  const std::optional<std::string> key = EngineKey(settings_.Engine);
  if (!key) return 0;
  const std::lock_guard turn(measuring_);
  if (!force) {
    const std::lock_guard lock(mutex_);
    if (const auto found = cache_.find(*key); found != cache_.end()) return found->second;
  }
  double rating = 0;
  const Result<double> measured =
      MeasureRating(stop_.context().WithTimeout(settings_.Budget), settings_);
  if (measured.ok()) {
    rating = *measured;
    log_.Info("processor rating measured", "mips", static_cast<int64_t>(rating));
  } else {
    log_.Warn("processor rating not measured", "error", measured.error());
  }
  const std::lock_guard lock(mutex_);
  cache_[*key] = rating;
  return rating;
}

void ProcessorRating::RefreshInBackground() {
  const std::lock_guard lock(mutex_);
  if (refreshing_ || stop_.context().Done()) return;
  if (refresher_.joinable()) refresher_.join();  // It has finished: refreshing_ is false.
  refreshing_ = true;
  refresher_ = std::thread([this] {
    Rate(true);
    const std::lock_guard done(mutex_);
    refreshing_ = false;
  });
}

}  // namespace tormel::runtime
