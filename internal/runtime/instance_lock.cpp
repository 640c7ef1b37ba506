#include "internal/runtime/instance_lock.h"

#include <sys/file.h>
#include <unistd.h>

#include "pkg/base/file.h"
#include "pkg/base/path.h"

namespace tormel::runtime {

Result<InstanceLock> AcquireInstanceLock(const std::string& state_dir) {
  TRY(MakeDirs(state_dir).Wrap("preparing state directory"));
  UniqueFd file = TRY(
      OpenFile(JoinPath(state_dir, "tormel.lock"), O_RDWR | O_CREAT).Wrap("opening instance lock"));
  // Not an fcntl lock, which closing any other descriptor of the file would drop.
  if (flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    return Errorf("another TORMEL instance is using {}: {}", state_dir, Error::FromErrno());
  }
  // The content only informs people; the lock holds without it.
  if (ftruncate(file.get(), 0) == 0) (void)WriteAll({}, file.get(), fmt::format("{}\n", getpid()));
  return InstanceLock(std::move(file));
}

Status InstanceLock::Release() {
  if (!file_.valid()) return {};
  // A child between fork and exec shares the open file, so closing alone might not unlock it.
  flock(file_.get(), LOCK_UN);
  if (close(file_.Release()) != 0) return SystemError("close");
  return {};
}

}  // namespace tormel::runtime
