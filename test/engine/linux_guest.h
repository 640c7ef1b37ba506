#pragma once

#include <string>
#include <string_view>

#include "pkg/base/error.h"
#include "pkg/base/result.h"

// A Linux guest for the z/Architecture engine, made from Debian's own s390x packages: the kernel
// of `linux-image-s390x` and a RAM disk whose /init prints a marker and runs busybox's shell.
// The packages come from the host's Debian archive through apt-get under a configuration of the
// fixture's own (state, cache and source list in the build tree); the host's apt configuration is
// only read, never changed. They are fetched once and kept in the build tree.
namespace tormel::test {

// The archive could not be reached: a test skips with this error's message.
inline constexpr ErrorClass ErrNoArchive{"Debian's archive cannot be reached"};

// The line /init prints before it starts the shell.
inline constexpr std::string_view kLinuxGuestMarker = "TORMEL-GUEST-READY";

struct LinuxGuest {
  std::string kernel;     // the package's vmlinuz
  std::string initramfs;  // a newc archive made by cpio: /init and /bin/busybox
};

// Where the guest's files are kept: the build tree's test cache.
std::string LinuxGuestCache();

// Fetches and unpacks the packages into `cache` unless they are there, and builds the RAM disk.
Result<LinuxGuest> PrepareLinuxGuest(const std::string& cache = LinuxGuestCache());

}  // namespace tormel::test
