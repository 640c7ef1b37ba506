/*
 * Receives a volume image from a request body and stores it in a directory pool. The bytes go into
 * a hidden temporary file beside the target, are counted against the declared size, checked
 * against the kind the name implies, and synced. Only then does link(2) give the file its real
 * name, so a half-received image never appears under that name. Once the temporary file is open,
 * early exits in the receiving and checking steps go through one lambda that closes it, removes it
 * and writes the audit record.
 */
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "internal/runtime/audit.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/volumes.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"
#include "pkg/domain/problems.h"

namespace tormel::runtime {
namespace {

constexpr size_t kCopyBytes = 1 << 20;
// Sector 16 of 2048 bytes holds the first volume descriptor; its type byte is at 32768, so the
// identifier starts at 32769.
constexpr off_t kISOMagicAt = 16 * 2048 + 1;

enum class ImageKind { kMedium, kTape, kCKD };

// Goes by the name alone. "SETUP.ISO" is lowered to ".iso" and is a medium; a name that is neither
// .iso nor a tape name falls through to CKD, so its content must then carry a CKD magic.
ImageKind KindOfImage(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot != name.npos && ToLower(name.substr(dot)) == ".iso") return ImageKind::kMedium;
  return domain::IsTapeName(name) ? ImageKind::kTape : ImageKind::kCKD;
}

Error Problem(std::string field, std::string message) {
  domain::ValidationError problems;
  // The message is passed as an argument, not as the format, so braces in it would be printed as
  // they are.
  problems.Add(std::move(field), "{}", message);
  return problems.OrNil().error();
}

// Reads what it can; bytes that are not there stay zero.
std::string ReadAt(int fd, off_t at, size_t bytes) {
  std::string read(bytes, '\0');
  size_t done = 0;
  while (done < bytes) {
    // pread leaves the file offset alone, so this works on the descriptor that was just written to
    // the end.
    const ssize_t got = pread(fd, read.data() + done, bytes - done, at + off_t(done));
    if (got < 0 && errno == EINTR) continue;
    // An error ends the read as the end of the file does; the zeros left over make a comparison
    // with a magic fail.
    if (got <= 0) break;
    done += size_t(got);
  }
  return read;
}

Status WriteAll(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return Error::FromErrno();
    // write may take fewer bytes than it was given, so the rest goes round again.
    bytes = bytes.subspan(size_t(wrote));
  }
  return {};
}

}  // namespace

// Counts the space open to unprivileged users, in fragments of f_frsize. No value means the
// question could not be answered, and callers then skip their check.
std::optional<uint64_t> FreeBytes(const std::string& path) {
  struct statvfs facts {};
  if (statvfs(path.c_str(), &facts) != 0) return std::nullopt;
  return uint64_t(facts.f_bavail) * facts.f_frsize;
}

// Refusals before the audit object exists, such as a bad name, size or pool, leave no audit
// record.
Result<domain::Volume> Manager::UploadImage(const Context& ctx, const std::string& actor,
                                            const std::string& node_id,
                                            const std::string& pool_name, const std::string& name,
                                            int64_t declared, const BodyReader& body) {
  TRY(domain::ValidateVolumeName(name));
  const ImageKind kind = KindOfImage(name);
  // Must come before the cast to unsigned below, which would turn a negative size into a huge one.
  if (declared < 1) return Problem("size", "the image size must be declared");
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  const domain::StoragePool* pool = node.DirPool(pool_name);
  if (!pool) return Errorf("{}: no storage pool named {}", store::ErrNotFound, Quote(pool_name));
  const std::string path = TRY(PathInPool(*pool, name));
  const std::string named = fmt::format("{}/{}", pool_name, name);
  const uint64_t size = uint64_t(declared);

  const Audit audit(stores_.audit, actor, "image-upload", node_id);
  struct stat existing {};
  // lstat does not follow links, so even a dangling symlink counts as taken. This only spares a
  // needless transfer; link at the end decides.
  if (lstat(path.c_str(), &existing) == 0) {
    audit.Refused(named + ": exists");
    return Errorf("{}: {}", ErrVolumeExists, named);
  }
  if (const std::optional<uint64_t> free = FreeBytes(pool->Path); free && *free < size) {
    audit.Refused(fmt::format("{}: {} bytes, {} free", named, size, *free));
    return Errorf("{}: {} needs {} bytes and {} has {} free", ErrNoRoom, name, size, pool_name,
                  *free);
  }

  // It has to be in the target's directory because a hard link cannot cross file systems. The
  // random part keeps two uploads of one name apart.
  const std::string temporary =
      JoinPath(DirName(path), fmt::format(".{}.upload-{}", name, RandomHex(6)));
  // Opened for reading too, since ReadAt checks the content later. The mode 0600 stays with the
  // image, as link names the same inode.
  const int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return SystemError("open", temporary).Wrap("creating the image");
  bool open_fd = true;
  // Every way out from here on leaves no temporary file behind.
  auto fail = [&](std::string_view outcome, std::string_view detail, Error error) -> Error {
    if (open_fd) close(fd);
    if (Status removed = RemoveFile(temporary); !removed.ok()) {
      log_.Warn("an upload's temporary file stays", "path", temporary, "error", removed.error());
    }
    const std::string text = fmt::format("{}: {}", named, detail);
    outcome == store::kOutcomeRefused ? audit.Refused(text) : audit.Failure(text);
    return error;
  };

  // Never more than one byte beyond the declared size, so that a long body is told apart without
  // being received whole.
  std::vector<char> buffer(kCopyBytes);
  uint64_t received = 0;
  // The bound is inclusive so that a body is asked for one byte more after the declared size. With
  // 39999 declared and 35000 received, up to 5000 bytes are requested, and 40000 received shows
  // the body is too long.
  while (received <= size) {
    if (Status live = ctx.Check(); !live.ok()) {
      return fail(store::kOutcomeFailure, "interrupted", live.error().Wrap("receiving the image"));
    }
    const size_t want = size_t(std::min<uint64_t>(buffer.size(), size + 1 - received));
    const Result<size_t> got = body(std::span(buffer).first(want));
    if (!got.ok()) {
      return fail(store::kOutcomeFailure, "interrupted", got.error().Wrap("receiving the image"));
    }
    if (*got == 0) break;
    if (Status wrote = WriteAll(fd, std::span(buffer).first(*got)); !wrote.ok()) {
      return fail(store::kOutcomeFailure, "interrupted",
                  Errorf("write {}: {}", temporary, wrote.error()).Wrap("receiving the image"));
    }
    received += *got;
  }
  if (received != size) {
    return fail(
        store::kOutcomeFailure, fmt::format("{} of {} bytes", received, size),
        Errorf("{}: received {} bytes of the {} declared", store::ErrConflict, received, size));
  }

  switch (kind) {
    case ImageKind::kMedium:
      if (ReadAt(fd, kISOMagicAt, 5) != "CD001") {
        return fail(store::kOutcomeRefused, "not ISO 9660",
                    Problem("file", "the file is not an ISO 9660 image"));
      }
      break;
    // No content check is made for tapes: the name alone admits them.
    case ImageKind::kTape:
      break;
    case ImageKind::kCKD: {
      const std::string magic = ReadAt(fd, 0, 8);
      if (magic != "CKD_P370" && magic != "CKD_C370" && magic != "CKD_C064") {
        return fail(store::kOutcomeRefused, "not an image TORMEL knows",
                    Problem("file",
                            "the file is not an installation image (.iso), a tape image (.aws, "
                            ".het) or a CKD volume, compressed or not"));
      }
      break;
    }
  }
  // The data is flushed before the file gets its name.
  if (fsync(fd) != 0) {
    return fail(store::kOutcomeFailure, "sync",
                SystemError("fsync", temporary).Wrap("writing the image"));
  }
  // Cleared before close, because a descriptor must not be closed again even when close reports an
  // error.
  open_fd = false;
  if (close(fd) != 0) {
    const Error failure = SystemError("close", temporary).Wrap("writing the image");
    TRY(RemoveFile(temporary));
    return failure;
  }

  // link fails with EEXIST where rename would replace the file, so of two uploads racing for a
  // name the later one loses.
  int linked = link(temporary.c_str(), path.c_str());
  while (linked != 0 && errno == EINTR) linked = link(temporary.c_str(), path.c_str());
  // Saved because removing the temporary file can overwrite errno.
  const int link_errno = errno;
  const Status removed = RemoveFile(temporary);
  if (linked != 0) {
    if (link_errno == EEXIST) return Errorf("{}: {}", ErrVolumeExists, named);
    errno = link_errno;
    return SystemError("link", path).Wrap("naming the image");
  }
  if (!removed.ok()) {
    log_.Warn("an upload's temporary file stays", "path", temporary, "error", removed.error());
  }
  audit.Success(fmt::format("{}, {} bytes", named, size));
  // Described as the listing describes it, so that the answer and the next listing agree.
  Result<domain::Volume> described = DescribeVolumeFile(*pool, name);
  // The image is already in place, so a failed description does not fail the upload; the answer is
  // then built from what is known here.
  if (described.ok()) return described;
  return domain::Volume{.Pool = pool_name,
                        .Name = name,
                        .Path = path,
                        .Bytes = size,
                        .AllocatedBytes = AllocatedBytes(path),
                        .Format = domain::kVolumeOther,
                        .Aligned = size % domain::kHostBlockBytes == 0};
}

}  // namespace tormel::runtime
