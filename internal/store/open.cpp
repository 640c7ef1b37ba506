#include "internal/store/open.h"

#include "internal/store/migrate.h"
#include "pkg/base/file.h"

namespace tormel::store {
namespace {

constexpr std::string_view kOpening = "opening state database";

bool IsPlainPath(std::string_view path) {
  return !path.starts_with(":memory:") && !path.starts_with("file:");
}

// SQLite would create the file readable by all, and it gives the -wal and -shm files the mode of
// the database. An existing file is not opened: closing any descriptor of it would drop the locks
// that other connections of this process hold.
Status CreatePrivately(const std::string& path) {
  if (!FileExists(path)) TRY(OpenFile(path, O_RDWR | O_CREAT, kPrivateFileMode));
  return {};
}

Status RestrictExisting(const std::string& path) {
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    // A mistyped path may name a directory or a device, whose mode is not ours to change.
    if (auto status = StatFile(file); status.ok() && !S_ISREG(status->st_mode)) continue;
    if (chmod(file.c_str(), kPrivateFileMode) != 0 && errno != ENOENT) {
      return SystemError("chmod", file);
    }
  }
  return {};
}

Status RefuseNewerSchema(Connection& db) {
  int found = TRY(SchemaVersion(db));
  int known = Migrations().back().version;
  if (found <= known) return {};
  return Errorf(
      "it has schema version {}, but this build knows only versions up to {}; run the newer "
      "version of TORMEL that wrote it, or restore an earlier copy",
      found, known);
}

Result<Connection> Connect(const std::string& path) {
  Connection db = TRY(Connection::Open(path));
  TRY(RefuseNewerSchema(db));  // Comes first: choosing the journal mode writes to the file.
  TRY(db.RunScript("PRAGMA journal_mode = WAL"));
  // Under WAL a commit is then safe from a crash of the daemon and synced at each checkpoint, not
  // at every write: a power loss may take the last commits. With FULL, the syncs made up most of
  // an activation.
  TRY(db.RunScript("PRAGMA synchronous = NORMAL"));
  return db;
}

}  // namespace

Result<std::unique_ptr<Database>> Open(const Context& ctx, const std::string& path) {
  TRY(ctx.Check().Wrap(kOpening));
  if (IsPlainPath(path)) {
    TRY(CreatePrivately(path).Wrap(kOpening));
    TRY(RestrictExisting(path).Wrap("restricting the state database"));
  }
  Connection db = TRY(Connect(path).Wrap(kOpening));
  TRY(Migrate(ctx, db, Migrations()));
  TRY(CompleteUUIDs(db));
  return std::make_unique<Database>(std::move(db));
}

}  // namespace tormel::store
