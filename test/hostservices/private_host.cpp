#include "test/hostservices/private_host.h"

#include <linux/magic.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::test {
namespace {

constexpr const char* kPrivateDirectories[] = {"/etc", "/home",    "/run",
                                               "/tmp", "/var/log", "/var/mail"};
constexpr const char* kSystemctlPaths[] = {"/bin/systemctl", "/usr/bin/systemctl"};
constexpr char kProgramDirectory[] = "/run/programs";
constexpr mode_t kPublicMode = 0755;

Status Mount(const std::string& source, const std::string& target, const char* type,
             unsigned long flags = 0, const char* options = nullptr) {
  if (mount(source.c_str(), target.c_str(), type, flags, options) == 0) return {};
  return SystemError("mount", target);
}

// Reaches a directory that has since been mounted over.
std::string PathOf(const UniqueFd& fd) { return fmt::format("/proc/{}/fd/{}", gettid(), fd.get()); }

// A namespace of our own, in which nothing can be written and from which no mount propagates.
Status SealMachine() {
  if (unshare(CLONE_NEWNS) != 0) return SystemError("unshare");
  mount_attr sealed{.attr_set = MOUNT_ATTR_RDONLY, .propagation = MS_PRIVATE};
  if (mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &sealed, sizeof sealed) != 0) {
    return SystemError("mount_setattr", "/");
  }
  // The old working directory would lead behind the mounts that follow.
  return chdir("/") == 0 ? Status() : SystemError("chdir", "/");
}

bool IsReadOnly(const char* path) {
  struct statvfs info;
  return statvfs(path, &info) == 0 && (info.f_flag & ST_RDONLY);
}

// userdel refuses an account while any process on the machine runs under its uid, and the pid
// namespace is the machine's: a shell of another test's account, or of one of the machine's own,
// would block it. Each test process therefore numbers its accounts in a range of its own, far above
// the machine's (pids stay below 2^22, so ranges stay below 2^31).
constexpr uid_t kFirstPrivateUID = 1'000'000;
constexpr uid_t kPrivateUIDs = 256;

std::string PrivateAccountRange(std::string_view login_defs) {
  constexpr std::string_view kReplaced[] = {"UID_MIN",     "UID_MAX",     "GID_MIN",
                                            "GID_MAX",     "SYS_UID_MIN", "SYS_UID_MAX",
                                            "SYS_GID_MIN", "SYS_GID_MAX"};
  std::string kept;
  for (std::string_view line : Split(login_defs, '\n')) {
    const std::string_view key = line.substr(0, line.find_first_of(" \t"));
    if (std::ranges::find(kReplaced, key) != std::end(kReplaced) || line.empty()) continue;
    kept.append(line).push_back('\n');
  }
  const uid_t first = kFirstPrivateUID + static_cast<uid_t>(getpid() % (1 << 22)) * kPrivateUIDs;
  const uid_t last = first + kPrivateUIDs - 1;
  // System accounts keep their usual range, which would otherwise reach up to the first uid.
  return kept + fmt::format(
                    "UID_MIN {0}\nUID_MAX {1}\nGID_MIN {0}\nGID_MAX {1}\nSYS_UID_MIN 100\n"
                    "SYS_UID_MAX 999\nSYS_GID_MIN 100\nSYS_GID_MAX 999\n",
                    first, last);
}

bool IsTmpfs(const std::string& path) {
  struct statfs info;
  return statfs(path.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
}

}  // namespace

PrivateHost::WayBack::WayBack()
    : mount_namespace_(Must(OpenFile("/proc/thread-self/ns/mnt", O_RDONLY))),
      directory_(Must(OpenFile(".", O_PATH))) {}

PrivateHost::WayBack::~WayBack() {
  // setns refuses while any other thread, even one that is ending, shares our root directory.
  EXPECT_EQ(unshare(CLONE_FS), 0);
  EXPECT_EQ(setns(mount_namespace_.get(), CLONE_NEWNS), 0);
  EXPECT_EQ(fchdir(directory_.get()), 0);
}

PrivateHost::PrivateHost() {
  for (const char* directory : kPrivateDirectories) {
    machine_devices_[directory] = Must(StatFile(directory)).st_dev;
  }
  Must(Enter().Wrap("entering a private mount namespace"));
  ReplaceAccounts();
}

Status PrivateHost::Enter() const {
  TRY(SealMachine());
  const UniqueFd programs = TRY(OpenFile(BuiltProgram("."), O_PATH));
  const UniqueFd etc = TRY(OpenFile("/etc", O_PATH));
  for (const char* directory : kPrivateDirectories) {
    TRY(Mount("tmpfs", directory, "tmpfs", 0, "mode=755"));
  }
  TRY(Mount("devpts", "/dev/pts", "devpts"));
  for (const char* systemctl : kSystemctlPaths) {
    if (FileExists(systemctl)) TRY(Mount("/dev/null", systemctl, nullptr, MS_BIND));
  }
  TRY(CheckPrivate());

  TRY(MakeDirs(kProgramDirectory, kPublicMode));
  TRY(Mount(PathOf(programs), kProgramDirectory, nullptr, MS_BIND));
  Run({"cp", "-a", PathOf(etc) + "/.", "/etc"});
  return {};
}

// The machine's own accounts and password rules must not decide how a test ends.
void PrivateHost::ReplaceAccounts() const {
  Write("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\ngshadow: files\n");
  Write("/etc/passwd", "root:x:0:0:root:/:/bin/sh\n");
  Write("/etc/shadow", "root:*:19000::::::\n");
  Write("/etc/group", "root:x:0:\nmail:x:8:\nsudo:x:27:\n");
  Write("/etc/gshadow", "root:*::\nmail:*::\nsudo:*::\n");
  Write("/etc/default/useradd", "");
  const Result<std::string> login_defs = ReadFile("/etc/login.defs");
  Write("/etc/login.defs", PrivateAccountRange(login_defs.ok() ? *login_defs : ""));
  Write("/etc/pam.d/chpasswd", "password required pam_unix.so sha512\n");
}

Status PrivateHost::CheckPrivate() const {
  for (const char* path : {"/", "/usr", "/var"}) {
    if (!IsReadOnly(path)) return Errorf("{} is writable; refusing to go on", path);
  }
  for (const auto& [directory, machine_device] : machine_devices_) {
    if (!IsTmpfs(directory) || TRY(StatFile(directory)).st_dev == machine_device) {
      return Errorf("{} is not private; refusing to go on", directory);
    }
  }
  return {};
}

std::string PrivateHost::Program(std::string_view name) {
  return JoinPath(kProgramDirectory, name);
}

std::string PrivateHost::Run(std::vector<std::string> argv, std::string_view input) const {
  Must(CheckPrivate());
  return RunTool(std::move(argv), input);
}

std::string PrivateHost::Write(const std::string& path, std::string_view content) const {
  Must(CheckPrivate());
  Must(ReplaceFile(path, content, kPublicMode));
  // Whatever the umask.
  if (chmod(path.c_str(), kPublicMode) != 0) Must<void>(SystemError("chmod", path));
  return path;
}

}  // namespace tormel::test
