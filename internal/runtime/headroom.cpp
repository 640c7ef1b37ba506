/*
 * Words the warning for a start that needs more memory than is free, with different advice
 * depending on whether running Execution Spaces hold memory that stopping one would release.
 */
#include "internal/runtime/headroom.h"

#include "pkg/base/text.h"
#include "pkg/domain/execution_space.h"

namespace tormel::runtime {
namespace {

// Whole GiB are shown as such and the rest in MiB, rounded down: 3 GiB gives "3 GiB", 1.5 GiB
// gives "1536 MiB". Zero is divisible too, so it is excluded to read "0 MiB".
std::string InMiB(uint64_t bytes) {
  if (bytes > 0 && bytes % domain::kGiB == 0) return fmt::format("{} GiB", bytes / domain::kGiB);
  return fmt::format("{} MiB", bytes / domain::kMiB);
}

}  // namespace

std::string OvercommitMessage(const std::string& name, uint64_t needed_bytes,
                              const Headroom& headroom) {
  const std::string shortage = fmt::format(
      "{} needs {} and this Node has {} free of the {} it allocates to Execution Spaces", name,
      InMiB(needed_bytes), InMiB(headroom.Free()), InMiB(headroom.AllocatableBytes));
  if (headroom.Holders.empty()) {
    return shortage +
           ". It will start and will page against this Node's swap, which is slow enough to be "
           "worth avoiding: give it less memory, or raise this Node's allocatable memory if the "
           "machine has more to give";
  }
  std::vector<std::string> holders;
  for (const Holder& holder : headroom.Holders) {
    holders.push_back(fmt::format("{} ({})", holder.Name, InMiB(holder.MemoryBytes)));
  }
  // Relies on the caller having sorted Holders; the list is neither sorted nor checked here.
  const Holder& largest = headroom.Holders.front();
  return fmt::format(
      "{}, held by {}. It will start: guests give memory back through their balloon and identical "
      "pages are shared between them, so the total claimed is not the total used. If this Node "
      "does run short, stopping {} would free {}",
      shortage, Join(holders, ", "), largest.Name, InMiB(largest.MemoryBytes));
}

}  // namespace tormel::runtime
