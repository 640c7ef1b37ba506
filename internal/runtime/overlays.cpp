/*
 * Decides whether the disk images of an Execution Space may be opened, and prepares the overlays
 * that take a System/370 guest's writes. Both checks read the references in a qcow2 header through
 * ckd::Qcow2Refers and compare them with what the definition names. PrepareS370Overlays uses
 * CheckOverlayOf for an overlay that exists and creates one where there is none. No state is kept
 * between calls: the files and their modification times are all there is.
 */
#include "internal/runtime/overlays.h"

#include <sys/stat.h>

#include "internal/store/errors.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/ckd/info.h"
#include "pkg/ckd/qcow2.h"
#include "pkg/domain/architecture.h"

namespace tormel::runtime {
namespace {

// Full precision: an overlay made in the same second as a change to its volume must still lose.
bool Later(const struct timespec& a, const struct timespec& b) {
  // Equal times are not later: 5 s 200 ns against 5 s 199 ns is true, against 5 s 200 ns false.
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

Status CheckStandsAlone(const std::string& pool, const std::string& volume,
                        const std::string& path) {
  const Result<ckd::Qcow2References> references = ckd::Qcow2Refers(path);
  if (!references.ok()) {
    if (references.error().IsErrno(ENOENT)) return {};
    return Errorf("{}: volume {}/{}: {}", store::ErrConflict, pool, volume,
                  references.error().message());
  }
  if (!references->backing_file.empty() || references->external_data_file) {
    return Errorf(
        "{}: volume {}/{} is a qcow2 image that takes its data from another file, which TORMEL "
        "does not open: convert it to an image that stands alone (qemu-img convert) and use that",
        store::ErrConflict, pool, volume);
  }
  return {};
}

Status CheckOverlayOf(const std::string& overlay_path, const std::string& volume_path) {
  const Result<ckd::Qcow2References> references = ckd::Qcow2Refers(overlay_path);
  if (!references.ok()) {
    return Errorf("{}: {}: {}", store::ErrConflict, BaseName(overlay_path),
                  references.error().message());
  }
  // Compared as text, so another spelling of the same path fails. A file without a backing file
  // fails here too, since its empty name differs from the volume's path.
  if (!references->external_data_file && references->backing_file == volume_path) return {};
  return Errorf(
      "{}: {} does not keep the changes to {} - it refers to something else. Remove it to start "
      "again from the volume",
      store::ErrConflict, BaseName(overlay_path), BaseName(volume_path));
}

Status CheckImagesStandAlone(const domain::ExecutionSpace& space, const domain::Node& node) {
  for (const domain::DeviceAssignment& device : space.Devices) {
    if (device.Format != domain::kFormatQCOW2 || device.Volume.empty()) continue;
    const domain::StoragePool* pool = node.DirPool(device.Pool);
    // A pool that is not a directory pool of the Node has no path to check, so its device is
    // passed over.
    if (!pool) continue;
    TRY(CheckStandsAlone(device.Pool, device.Volume, JoinPath(pool->Path, device.Volume)));
  }
  return {};
}

// Stops at the first device that fails. Overlays made for earlier devices stay, and the next call
// finds and checks them.
Status PrepareS370Overlays(const domain::ExecutionSpace& space, const domain::Node& node) {
  // Only System/370 DASD have overlays; other architectures have no such devices.
  for (const domain::DeviceAssignment& device : space.Devices) {
    if (device.Kind != domain::kDeviceS370DASD || device.Format != domain::kFormatCCKD ||
        device.ReadOnly) {
      continue;
    }
    const std::string named = fmt::format("{}/{}", device.Pool, device.Volume);
    const domain::StoragePool* pool = node.DirPool(device.Pool);
    if (!pool) {
      return Errorf("{}: no directory pool named {}", store::ErrNotFound, Quote(device.Pool));
    }
    const std::string volume_path = JoinPath(pool->Path, device.Volume);
    const std::string overlay_name = domain::S370OverlayName(device.Volume, space.ExecutionSpaceID);
    const std::string overlay_path = JoinPath(pool->Path, overlay_name);

    struct stat volume {};
    if (stat(volume_path.c_str(), &volume) != 0) {
      return SystemError("stat", volume_path).Wrap("volume " + named);
    }
    struct stat overlay {};
    if (stat(overlay_path.c_str(), &overlay) == 0) {
      // The overlay holds only differences, which mean nothing once the data beneath them has
      // changed. Equal times pass.
      if (Later(volume.st_mtim, overlay.st_mtim)) {
        return Errorf(
            "{}: {} has changed since this Execution Space last ran from it, and what it kept in "
            "{} "
            "no longer fits the volume. Remove {} to start again from the volume as it is now",
            store::ErrConflict, named, overlay_name, overlay_name);
      }
      TRY(CheckOverlayOf(overlay_path, volume_path));
      continue;
    }
    // Reached only when the stat of the overlay failed, so errno is still from that call. Anything
    // but ENOENT may hide an existing overlay, and creating one could then destroy guest data.
    if (errno != ENOENT) return SystemError("stat", overlay_path);
    const ckd::Info info = TRY(ckd::ReadInfo(volume_path).Wrap("volume {}", named));
    // The file itself is asked, because the overlay is about to name "cckd" as the format of its
    // backing file.
    if (info.Format != ckd::kFormatCompressed) {
      return Errorf("{}: {} is not a compressed CKD volume; give the device the format raw",
                    store::ErrConflict, named);
    }
    TRY(ckd::CreateOverlay(overlay_path, volume_path, "cckd", info.PlainBytes)
            .Wrap("keeping the changes to {}", named));
  }
  return {};
}

}  // namespace tormel::runtime
