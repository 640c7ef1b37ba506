#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/duration.h"
#include "pkg/base/error.h"
#include "pkg/base/fd.h"
#include "pkg/base/result.h"
#include "test/support/programs.h"

// A Linux guest for the z/Architecture engine, made from Debian's own s390x packages: the kernel
// of `linux-image-s390x` and a RAM disk whose /init prints a marker and runs busybox's shell.
// The packages come from the host's Debian archive through apt-get under a configuration of the
// fixture's own (state, cache and source list in the build tree); the host's apt configuration is
// only read, never changed. They are fetched once and kept in the build tree.
namespace tormel::test {

// The archive could not be reached: a test skips with this error's message.
inline constexpr ErrorClass ErrNoArchive{"Debian's archive cannot be reached"};

// The line /init prints once the modules are loaded, before the script and the shell.
inline constexpr std::string_view kLinuxGuestMarker = "TORMEL-GUEST-READY";

struct LinuxGuest {
  std::string kernel;     // the package's vmlinuz
  std::string initramfs;  // a newc archive made by cpio: /init, /bin/busybox and the modules
};

struct LinuxGuestOptions {
  // Modules of the kernel package by name ("virtio_blk"). They and the modules they depend on
  // go into the RAM disk, and /init loads them in order before it prints the marker; one that
  // fails to load prints "insmod NAME failed". A module built into the kernel is left out.
  std::vector<std::string> modules;
  // A busybox shell script that /init runs after the marker, with the console as its terminal.
  // The shell starts when it returns; `poweroff -f` ends the guest instead.
  std::string init;
};

// Where the guest's files are kept: the build tree's test cache.
std::string LinuxGuestCache();

// Fetches and unpacks the packages into `cache` unless they are there, and builds the RAM disk
// unless one of the same content is there: each distinct one is built once, and never changes.
Result<LinuxGuest> PrepareLinuxGuest(const LinuxGuestOptions& options = {},
                                     const std::string& cache = LinuxGuestCache());

// The z/Architecture engine running a guest, with its console on pipes:
// `-machine tormel-ccw-0.1 -m 512M -nographic -kernel -initrd -append "console=CONSOLE panic=-1"`
// and then `devices`, the rest of the command line (drives, devices, -smp, -qmp...).
class RunningLinuxGuest {
 public:
  RunningLinuxGuest(const LinuxGuest& guest, const std::vector<std::string>& devices,
                    std::string_view console = "ttysclp0");

  // Reads the console until `wanted` has come within `patience`, and returns all the console has
  // shown from the start. Throws std::runtime_error with the console and the engine's own output
  // when it does not come.
  const std::string& ReadUntil(std::string_view wanted, Duration patience);
  // What the console has shown so far.
  const std::string& console() const { return seen_; }
  // Reads the console for `patience`, or until it ends, and returns all it has shown: the guest's
  // last words for the message of a failure that came from elsewhere.
  const std::string& ReadFor(Duration patience);
  // Types a line, or any text, on the console.
  Status Type(std::string_view text);
  // The engine's own standard error.
  std::string output() const { return engine_->output(); }
  pid_t pid() const { return engine_->pid(); }
  // Waits for the engine to end within `patience`.
  Result<ExitStatus> Wait(Duration patience);

 private:
  UniqueFd input_;
  UniqueFd console_;
  std::unique_ptr<Background> engine_;
  std::string seen_;
};

}  // namespace tormel::test
