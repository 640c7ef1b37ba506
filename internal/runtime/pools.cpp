/*
 * Readies directories for storage pools and carries out volume work in pools whose kind has a
 * driver. PrepareDirPool finds or makes a directory and proves by a real write that it can be
 * used. DriverPool looks up the driver for a pool, and without one the caller falls back to plain
 * files. CreateDriverVolume and UpdateDriverVolume take the driver and pool that they are given,
 * record what they change in the audit and fill in the pool's name on the volume they return.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "internal/runtime/audit.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/volumes.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/extension/registry.h"

namespace tormel::runtime {
namespace {

constexpr mode_t kPoolDirMode = 0750;
constexpr std::string_view kWriteTestName = ".tormel-write-test";

std::string Named(std::string_view pool, std::string_view volume) {
  return fmt::format("{}/{}", pool, volume);
}

// Makes the directory and its missing parents, each with the pool's mode whatever the umask.
Status MakePoolDirectory(const std::string& directory) {
  const std::string clean = CleanPath(directory);
  // The search starts after the leading slash, and each round takes one more component: "/a/b"
  // gives "/a", then "/a/b", where no slash is found and the loop ends.
  for (size_t end = 0; end != std::string::npos;) {
    end = clean.find('/', end + 1);
    const std::string prefix = clean.substr(0, end);
    if (mkdir(prefix.c_str(), kPoolDirMode) == 0) {
      // The umask may have taken bits from what mkdir was asked for. Only directories made here
      // are changed; those that were there keep their mode.
      if (chmod(prefix.c_str(), kPoolDirMode) != 0) return SystemError("chmod", prefix);
      continue;
    }
    // Saved because stat may overwrite it.
    const int failure = errno;
    struct stat facts {};
    // Whatever mkdir complained of, a directory that exists is good enough. This covers one that
    // somebody else made in the meantime, and parents on a read-only file system.
    if (stat(prefix.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) continue;
    // EEXIST would mislead here: something is in the way that is not a directory. SystemError
    // takes its reason from errno.
    errno = failure == EEXIST ? ENOTDIR : failure;
    return SystemError("mkdir", prefix);
  }
  return {};
}

// The effective user is the one whose rights decide what can be written. A user without a passwd
// entry gives an empty string, which WhoAndWhere words differently.
std::string CurrentUserName() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name) {
    return "";
  }
  // The name lies in the local buffer, so it has to be copied into the returned string before that
  // goes away.
  return found->pw_name;
}

Result<std::string> ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return SystemError("realpath", path);
  return std::string(resolved);
}

}  // namespace

Status Manager::PrepareDirPool(const Context& ctx, const std::string& directory, bool create) {
  TRY(ctx.Check());
  if (!directory.starts_with('/')) {
    return Errorf("{}: a pool's directory is an absolute path", store::ErrConflict);
  }
  struct stat facts {};
  if (stat(directory.c_str(), &facts) != 0) {
    const Error failure = Error::FromErrno();
    // A missing path is the one failure that creating could mend; others, such as a parent that
    // may not be searched, are reported at once.
    if (errno != ENOENT) {
      return Errorf("{}: {}: {}{}", store::ErrConflict, directory, failure, WhoAndWhere());
    }
    if (!create) {
      return Errorf("{}: {} does not exist; ask TORMEL to create it, or make it first",
                    store::ErrConflict, directory);
    }
    if (Status made = MakePoolDirectory(directory); !made.ok()) {
      return Errorf("{}: creating {}: {}{}", store::ErrConflict, directory, made.error().message(),
                    WhoAndWhere());
    }
  } else if (!S_ISDIR(facts.st_mode)) {
    return Errorf("{}: {} is not a directory", store::ErrConflict, directory);
  }

  // Pool paths are judged by their text; a symbolic link on the way could lead anywhere.
  if (const Result<std::string> resolved = ResolvedPath(directory);
      resolved.ok() && *resolved != directory) {
    if (const std::string problem = domain::PoolPathProblem(*resolved); !problem.empty()) {
      return Errorf("{}: {} leads to {}, which {}", store::ErrConflict, directory, *resolved,
                    problem);
    }
  }

  // Mode bits would not tell of a read-only file system or of access lists, so a file is really
  // created.
  const std::string probe = JoinPath(directory, kWriteTestName);
  // O_EXCL together with O_NOFOLLOW means that an existing file or link of this name is neither
  // opened nor altered.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Taken first, since WhoAndWhere looks up the user and may change errno.
    const Error failure = SystemError("open", probe);
    return Errorf("{}: {} is not writable by TORMEL: {}{}", store::ErrConflict, directory,
                  failure.message(), WhoAndWhere());
  }
  close(fd);
  // A probe that cannot be removed is only logged, because the directory has already proved
  // writable.
  if (Status removed = RemoveFile(probe); !removed.ok()) {
    log_.Warn("the write test file stays in a pool directory", "path", probe, "error",
              removed.error());
  }
  return {};
}

// Gives the tail of an error message, hence the leading full stop. The suggested directory is a
// sibling of the state directory: "/srv/x/state" leads to "/srv/x/volumes".
std::string Manager::WhoAndWhere() const {
  const std::string name = CurrentUserName();
  const std::string user = name.empty() ? "an unprivileged user" : "the user " + name;
  const std::string suggestion =
      config_.StateDir.empty()
          ? ""
          : fmt::format(", such as {}", JoinPath(DirName(config_.StateDir), "volumes"));
  return fmt::format(
      ". TORMEL runs as {} and does not write outside what it was given; choose a directory it "
      "owns{}, or make this one and give it to that user",
      user, suggestion);
}

std::shared_ptr<extension::PoolDriver> Manager::DriverFor(const domain::StoragePoolKind& kind) {
  return extension::PoolDriverFor(kind);
}

// An unreadable Node, an unknown pool and a kind without a driver all give nullopt.
std::optional<Manager::DriverRoute> Manager::DriverPool(const Context& ctx,
                                                        const std::string& node_id,
                                                        const std::string& pool_name) {
  // A Node that cannot be read is reported by the file route that follows.
  const Result<domain::Node> node = stores_.nodes.GetNode(ctx, node_id);
  if (!node.ok()) return std::nullopt;
  const domain::StoragePool* pool = node->Pool(pool_name);
  if (!pool) return std::nullopt;
  std::shared_ptr<extension::PoolDriver> driver = DriverFor(pool->Kind);
  if (!driver) return std::nullopt;
  // `pool` points into the local Node and would dangle after the return, so the route is not given
  // the pointer.
  return DriverRoute{std::move(driver), *pool};
}

Result<domain::Volume> Manager::CreateDriverVolume(
    const Context& ctx, const std::string& actor, const std::string& node_id,
    extension::PoolDriver& driver, const domain::StoragePool& pool, const std::string& volume_name,
    const domain::VolumeFormat& format, uint64_t bytes) {
  const std::vector<domain::VolumeFormat> kinds = pool.VolumeKinds();
  // Tested before the audit begins, so asking for a format that the pool does not hold leaves no
  // entry from here.
  if (std::find(kinds.begin(), kinds.end(), format) == kinds.end()) {
    return Errorf("{}: a {} pool does not hold {} volumes", store::ErrConflict, pool.Kind, format);
  }
  const Audit audit(stores_.audit, actor, "volume-create", node_id);
  Result<domain::Volume> created = driver.CreateVolume(ctx, pool, volume_name, format, bytes);
  if (!created.ok()) {
    // A name already taken counts as refused, not failed, and the driver's error becomes
    // ErrVolumeExists so that callers need not know the driver's own.
    if (created.error().Is(extension::ErrDriverVolumeExists)) {
      audit.Refused(Named(pool.Name, volume_name) + ": exists");
      return Errorf("{}: {}", ErrVolumeExists, Named(pool.Name, volume_name));
    }
    audit.Failure(fmt::format("{}: {}", Named(pool.Name, volume_name), created.error().message()));
    return created.error().Wrap("creating volume");
  }
  audit.Success(fmt::format("{}, {}, {} bytes, {}", Named(pool.Name, volume_name), format, bytes,
                            pool.Location()));
  domain::Volume volume = std::move(created).value();
  volume.Pool = pool.Name;
  return volume;
}

// Growing is the one change made here. An empty or equal name and a size of 0 or the present size
// ask for nothing; the volume is then returned as listed, with no audit entry.
Result<domain::Volume> Manager::UpdateDriverVolume(const Context& ctx, const std::string& actor,
                                                   const std::string& node_id,
                                                   extension::PoolDriver& driver,
                                                   const domain::StoragePool& pool,
                                                   const std::string& volume_name,
                                                   const VolumeChange& change) {
  TRY(domain::ValidateVolumeName(volume_name));
  if (!change.Name.empty() && change.Name != volume_name) {
    return Errorf("{}: a volume of a {} pool keeps its name", store::ErrConflict, pool.Kind);
  }
  const std::vector<domain::Volume> listed = TRY(driver.Volumes(ctx, pool));
  // Searched from the back, so the last entry wins if the driver lists a name twice.
  const auto found = std::find_if(listed.rbegin(), listed.rend(),
                                  [&](const domain::Volume& v) { return v.Name == volume_name; });
  if (found == listed.rend()) {
    return Errorf("{}: {}", store::ErrNotFound, Named(pool.Name, volume_name));
  }
  domain::Volume volume = *found;
  if (change.SizeBytes != 0 && change.SizeBytes != volume.Bytes) {
    const VolumeHolders holders = TRY(HoldersOf(ctx, node_id, pool.Name, volume_name));
    // The format is worked out from the volume's name, not from what the driver reports.
    const domain::VolumeFormat kind = domain::SizedFormatOf(volume_name);
    if (kind != domain::kVolumeFBA && kind != domain::kVolumeRaw) {
      return Errorf("{}: only FBA and raw virtio-blk volumes are resized", store::ErrConflict);
    }
    if (change.SizeBytes < volume.Bytes) {
      return Errorf("{}: a volume only grows; shrinking it would cut off the guest's data",
                    store::ErrConflict);
    }
    // Holders that are not active do not stand in the way.
    if (holders.AnyActive) {
      return Errorf("{}: {}", ErrVolumeAttachedActive, Join(holders.Names, ", "));
    }
    if (Status sized = domain::ValidateSizedVolume(kind, change.SizeBytes); !sized.ok()) {
      return Errorf("{}: {}", store::ErrConflict, sized.error().message());
    }
    TRY(driver.ResizeVolume(ctx, pool, volume_name, change.SizeBytes).Wrap("growing volume"));
    // `volume` still has the old size here, which the entry needs, so it is updated only
    // afterwards.
    Audit(stores_.audit, actor, "volume-update", node_id)
        .Success(fmt::format("{}: {} to {} bytes", Named(pool.Name, volume_name), volume.Bytes,
                             change.SizeBytes));
    volume.Bytes = change.SizeBytes;
  }
  volume.Pool = pool.Name;
  return volume;
}

}  // namespace tormel::runtime
