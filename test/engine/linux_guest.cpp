#include "test/engine/linux_guest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/process.h"
#include "pkg/base/text.h"
#include "test/support/programs.h"

namespace tormel::test {
namespace {

using namespace std::chrono_literals;

constexpr Duration kFetchPatience = 10min;
constexpr std::string_view kMetaPackage = "linux-image-s390x";
constexpr std::string_view kBusybox = "busybox-static";
constexpr std::string_view kBusyboxDeb = "busybox-static_";
constexpr std::string_view kKernelDeb = "linux-image-6.";
constexpr std::string_view kArchiveKeyring = "/usr/share/keyrings/debian-archive-keyring.gpg";

// One entry of a source list, in deb822 form.
struct Source {
  std::string uris;
  std::string suites;
  std::string components;
  std::string signed_by;

  std::string Stanza() const {
    return fmt::format(
        "Types: deb\nURIs: {}\nSuites: {}\nComponents: {}\nArchitectures: s390x\nSigned-By: {}\n\n",
        uris, suites, components, signed_by.empty() ? kArchiveKeyring : signed_by);
  }
};

bool IsDebians(std::string_view uri) { return uri.find("debian") != uri.npos; }

// The Debian entries of a deb822 file. A key given inline after Signed-By is not carried over:
// such an entry gets the archive's keyring.
void ReadDeb822(std::string_view text, std::vector<Source>& sources) {
  const std::string stanzas = ReplaceAll(text, "\n\n", "\f");
  for (std::string_view stanza : Split(stanzas, '\f')) {
    Source source;
    bool deb = false;
    for (std::string_view line : Split(stanza, '\n')) {
      if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
      const size_t colon = line.find(':');
      if (colon == line.npos) continue;
      const std::string key = ToLower(Trim(line.substr(0, colon)));
      const std::string value(Trim(line.substr(colon + 1)));
      if (key == "types") {
        for (std::string_view type : Fields(value)) deb = deb || type == "deb";
      } else if (key == "uris") {
        source.uris = value;
      } else if (key == "suites") {
        source.suites = value;
      } else if (key == "components") {
        source.components = value;
      } else if (key == "signed-by" && value.starts_with("/")) {
        source.signed_by = value;
      } else if (key == "enabled" && ToLower(value) == "no") {
        deb = false;
      }
    }
    if (deb && IsDebians(source.uris) && !source.suites.empty()) sources.push_back(source);
  }
}

// The Debian entries of a one-line file: "deb [options] uri suite component...".
void ReadOneLine(std::string_view text, std::vector<Source>& sources) {
  for (std::string_view line : Split(text, '\n')) {
    std::vector<std::string_view> words = Fields(line);
    if (words.size() < 4 || words[0] != "deb") continue;
    size_t at = 1;
    if (words[at].starts_with("[")) {
      while (at < words.size() && !words[at].ends_with("]")) ++at;
      ++at;
    }
    if (words.size() < at + 3 || !IsDebians(words[at])) continue;
    std::vector<std::string_view> components(words.begin() + at + 2, words.end());
    sources.push_back({std::string(words[at]), std::string(words[at + 1]), Join(components, " ")});
  }
}

// The host's Debian archive, as its source lists name it, for s390x.
std::string SourceList() {
  std::vector<Source> sources;
  if (Result<std::string> text = ReadFile("/etc/apt/sources.list"); text.ok()) {
    ReadOneLine(*text, sources);
  }
  if (DIR* dir = opendir("/etc/apt/sources.list.d")) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const std::string path = JoinPath("/etc/apt/sources.list.d", name);
      if (name.ends_with(".sources")) {
        if (Result<std::string> text = ReadFile(path); text.ok()) ReadDeb822(*text, sources);
      } else if (name.ends_with(".list")) {
        if (Result<std::string> text = ReadFile(path); text.ok()) ReadOneLine(*text, sources);
      }
    }
    closedir(dir);
  }
  if (sources.empty()) {
    sources = {{"http://deb.debian.org/debian", "bookworm bookworm-updates", "main", ""},
               {"http://deb.debian.org/debian-security", "bookworm-security", "main", ""}};
  }
  std::string list;
  for (const Source& source : sources) list += source.Stanza();
  return list;
}

Result<std::string> Run(const Context& ctx, std::vector<std::string> argv,
                        const std::string& dir = {}, std::string_view input = {}) {
  const std::string shown = Join(argv, " ");
  Command command = ToolCommand(std::move(argv));
  command.dir = dir;
  CommandOutput output = TRY(RunCommand(ctx, std::move(command), input));
  if (!output.status.success()) {
    return Errorf("{}: {}: {}", shown, output.status.ToString(), Trim(output.err));
  }
  return output.out;
}

// apt-get and apt-cache over the fixture's own state, cache and source list, with s390x as the
// only architecture.
class PrivateApt {
 public:
  explicit PrivateApt(std::string root) : root_(std::move(root)) {}

  Status Prepare() {
    for (const char* dir : {"state/lists/partial", "cache/archives/partial", "etc/sources.list.d",
                            "etc/preferences.d"}) {
      TRY(MakeDirs(JoinPath(root_, dir)));
    }
    TRY(WriteFile(JoinPath(root_, "etc/sources.list"), ""));
    TRY(WriteFile(JoinPath(root_, "state/status"), ""));
    return WriteFile(JoinPath(root_, "etc/sources.list.d/debian.sources"), SourceList());
  }

  Result<std::string> Get(const Context& ctx, std::vector<std::string> words,
                          const std::string& dir = {}) const {
    return Run(ctx, Arguments("apt-get", std::move(words)), dir);
  }
  Result<std::string> Cache(const Context& ctx, std::vector<std::string> words) const {
    return Run(ctx, Arguments("apt-cache", std::move(words)));
  }

 private:
  std::vector<std::string> Arguments(const char* tool, std::vector<std::string> words) const {
    std::vector<std::string> argv = {tool};
    const auto set = [&](std::string_view option, std::string_view value) {
      argv.push_back("-o");
      argv.push_back(fmt::format("{}={}", option, value));
    };
    set("Dir::State", JoinPath(root_, "state"));
    set("Dir::State::status", JoinPath(root_, "state/status"));
    set("Dir::Cache", JoinPath(root_, "cache"));
    set("Dir::Etc::SourceList", JoinPath(root_, "etc/sources.list"));
    set("Dir::Etc::SourceParts", JoinPath(root_, "etc/sources.list.d"));
    set("Dir::Etc::Preferences", JoinPath(root_, "etc/preferences"));
    set("Dir::Etc::PreferencesParts", JoinPath(root_, "etc/preferences.d"));
    set("APT::Architecture", "s390x");
    set("APT::Architectures", "s390x");
    set("Acquire::Languages", "none");
    set("Debug::NoLocking", "true");
    // As root apt would hand the downloads to its own account, which cannot write here.
    if (geteuid() == 0) set("APT::Sandbox::User", "root");
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
  }

  std::string root_;
};

// The package that the meta-package depends on: "linux-image-6.1.0-N-s390x".
Result<std::string> KernelPackage(const Context& ctx, const PrivateApt& apt) {
  const std::string shown =
      TRY(apt.Cache(ctx, {"show", "--no-all-versions", std::string(kMetaPackage)}));
  for (std::string_view line : Split(shown, '\n')) {
    if (!line.starts_with("Depends:")) continue;
    const std::vector<std::string_view> words = Fields(line.substr(8));
    if (!words.empty()) return std::string(TrimRight(words[0], ","));
  }
  return Errorf("{} names no kernel package", kMetaPackage);
}

// The .deb in `dir` whose name begins with `prefix`, or an empty string.
std::string FindDeb(const std::string& dir, std::string_view prefix) {
  std::string found;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.starts_with(prefix) && name.ends_with(".deb")) {
        found = JoinPath(dir, name);
      }
    }
    closedir(listing);
  }
  return found;
}

std::string FindKernel(const std::string& boot) {
  std::string found;
  if (DIR* listing = opendir(boot.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.starts_with("vmlinuz-")) found = JoinPath(boot, name);
    }
    closedir(listing);
  }
  return found;
}

// Brings the two packages into `debs` unless a kernel package and busybox are there already.
Status FetchPackages(const Context& ctx, const std::string& cache, const std::string& debs) {
  if (!FindDeb(debs, kBusyboxDeb).empty() && !FindDeb(debs, kKernelDeb).empty()) {
    return {};
  }
  PrivateApt apt(JoinPath(cache, "apt"));
  TRY(apt.Prepare());
  // An update that reaches no archive still succeeds; the missing package then tells.
  if (Result<std::string> updated = apt.Get(ctx, {"update"}); !updated.ok()) {
    return Errorf("{}: {}", ErrNoArchive, updated.error());
  }
  Result<std::string> kernel = KernelPackage(ctx, apt);
  if (!kernel.ok()) return Errorf("{}: {}", ErrNoArchive, kernel.error());
  TRY(MakeDirs(debs));
  if (Result<std::string> got = apt.Get(ctx, {"download", *kernel, std::string(kBusybox)}, debs);
      !got.ok()) {
    return Errorf("{}: {}", ErrNoArchive, got.error());
  }
  return {};
}

// /init: devtmpfs gives it a console even where the archive has no device nodes.
constexpr std::string_view kInit = R"(#!/bin/busybox sh
/bin/busybox mkdir -p /dev /proc /sys /tmp
/bin/busybox mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
echo {}
exec sh
)";

Status BuildInitramfs(const Context& ctx, const std::string& busybox_root,
                      const std::string& root, const std::string& archive) {
  TRY(MakeDirs(JoinPath(root, "bin"), 0755));
  const std::string busybox = TRY(ReadFile(JoinPath(busybox_root, "bin/busybox")));
  TRY(WriteFile(JoinPath(root, "bin/busybox"), busybox, 0755));
  TRY(WriteFile(JoinPath(root, "init"), fmt::format(kInit, kLinuxGuestMarker), 0755));
  const std::string packed = TRY(Run(ctx, {"cpio", "--create", "--format=newc", "--quiet",
                                           "--owner=0:0"},
                                     root, ".\nbin\nbin/busybox\ninit\n"));
  // Replaced whole, never rewritten in place: an engine of another test may be reading it.
  return ReplaceFile(archive, packed, 0644);
}

}  // namespace

std::string LinuxGuestCache() { return JoinPath(TORMEL_TEST_CACHE_DIR, "linux-guest"); }

Result<LinuxGuest> PrepareLinuxGuest(const std::string& cache) {
  const Context ctx = Context().WithTimeout(kFetchPatience);
  // Tests that run at the same time share the cache: one prepares it, the others wait.
  TRY(MakeDirs(cache));
  const UniqueFd lock = TRY(OpenFile(JoinPath(cache, "lock"), O_CREAT | O_RDWR | O_CLOEXEC));
  if (flock(lock.get(), LOCK_EX) != 0) return SystemError("flock", JoinPath(cache, "lock"));
  const std::string debs = JoinPath(cache, "debs");
  TRY(FetchPackages(ctx, cache, debs).Wrap("fetching the packages"));
  const std::string kernel_root = JoinPath(cache, "kernel");
  const std::string busybox_root = JoinPath(cache, "busybox");
  LinuxGuest guest{.initramfs = JoinPath(cache, "initramfs.cpio")};
  guest.kernel = FindKernel(JoinPath(kernel_root, "boot"));
  if (guest.kernel.empty()) {
    TRY(Run(ctx, {"dpkg-deb", "-x", FindDeb(debs, kKernelDeb), kernel_root}));
    guest.kernel = FindKernel(JoinPath(kernel_root, "boot"));
    if (guest.kernel.empty()) return Errorf("the kernel package holds no vmlinuz");
  }
  if (!FileExists(JoinPath(busybox_root, "bin/busybox"))) {
    TRY(Run(ctx, {"dpkg-deb", "-x", FindDeb(debs, kBusyboxDeb), busybox_root}));
  }
  TRY(BuildInitramfs(ctx, busybox_root, JoinPath(cache, "initramfs"), guest.initramfs)
          .Wrap("building the RAM disk"));
  return guest;
}

}  // namespace tormel::test
