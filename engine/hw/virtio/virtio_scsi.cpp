/*
 * Turns requests from the virtio queues into calls on attached SCSI disks and writes their results
 * back to the guest. handle_queue drains a queue, passing control requests to serve_control and
 * commands to serve_command, which finds the disk by target number. A request either gets a
 * response and is completed, or is malformed and breaks the device until it is reset. Commands run
 * to completion inside the loop, so none is outstanding when it returns.
 */
#include "engine/hw/virtio/virtio_scsi.h"

#include <algorithm>

namespace tormel::engine::virtio {
namespace {

constexpr size_t kControlQueue = 0;
constexpr size_t kEventQueue = 1;
constexpr uint32_t kCdbSize = 32;
constexpr uint32_t kSenseSize = 96;
// 51 bytes in all, which is also where the data for the disk begins in the out-buffers.
constexpr size_t kCommandHeaderSize = 8 + 8 + 3 + kCdbSize;  // lun, tag, attributes, cdb
constexpr size_t kResponseHeaderSize = 4 + 4 + 2 + 1 + 1 + kSenseSize;

// Beyond the longest transfer of a disk: a request with more data is not one a driver makes.
constexpr uint64_t kLongestDataOut = 16 << 20;
constexpr uint8_t kResponseOk = 0;
constexpr uint8_t kResponseBadTarget = 3;
constexpr uint8_t kResponseFunctionComplete = 0;

constexpr uint32_t kControlTmf = 0;
constexpr uint32_t kControlAnQuery = 1;
constexpr uint32_t kControlAnSubscribe = 2;

// A single-level LUN of this controller: 1, the target, then 0x40 with the unit number.
std::optional<std::pair<uint16_t, uint16_t>> address(const uint8_t* lun) {
  if (lun[0] != 1) return std::nullopt;
  // The mask drops the top two bits, which hold the addressing method: bytes 0x40 0x05 combine to
  // 0x4005 and give unit 5.
  const uint16_t unit = static_cast<uint16_t>((lun[2] << 8 | lun[3]) & 0x3FFF);
  return std::pair<uint16_t, uint16_t>{lun[1], unit};
}

}  // namespace

ScsiController::ScsiController() : VirtioDevice(kDeviceIdScsi, {kQueueSize, kQueueSize, kQueueSize}) {}

ScsiController::~ScsiController() {
  // The map only borrows the disks, so those still attached are told that the bus is going and are
  // not deleted.
  for (auto& [target, disk] : disks_) disk->bus_gone();
}

std::vector<uint8_t> ScsiController::config() const {
  std::vector<uint8_t> bytes(36, 0);
  put_le<uint32_t>(bytes, 0, 1);              // request queues
  // 126 of the 128 descriptors, leaving one each for the request and response headers.
  put_le<uint32_t>(bytes, 4, kQueueSize - 2);  // segments
  // Sectors of 512 bytes per command: no more than the controller takes in one request.
  put_le<uint32_t>(bytes, 8, static_cast<uint32_t>(kLongestDataOut / 512));
  put_le<uint32_t>(bytes, 12, kQueueSize);     // commands per LUN
  put_le<uint32_t>(bytes, 16, 16);             // event size
  put_le<uint32_t>(bytes, 20, kSenseSize);
  put_le<uint32_t>(bytes, 24, kCdbSize);
  put_le<uint16_t>(bytes, 28, 0);              // channels
  put_le<uint16_t>(bytes, 30, kMostTargets);
  put_le<uint32_t>(bytes, 32, 0);              // LUNs per target beyond 0
  return bytes;
}

// Gives the disk the lowest free target, so a number freed by detach is used again. Returns
// nothing once targets 0 to 255 are all taken.
std::optional<uint16_t> ScsiController::attach(ScsiDisk& disk) {
  for (uint16_t target = 0; target <= kMostTargets; ++target) {
    if (!disks_.contains(target)) {
      disks_[target] = &disk;
      return target;
    }
  }
  return std::nullopt;
}

void ScsiController::detach(ScsiDisk& disk) {
  std::erase_if(disks_, [&](const auto& entry) { return entry.second == &disk; });
}

ScsiDisk* ScsiController::disk(uint16_t target) const {
  const auto found = disks_.find(target);
  return found != disks_.end() ? found->second : nullptr;
}

void ScsiController::device_reset() { held_events_ = 0; }

void ScsiController::handle_queue(size_t queue) {
  for (;;) {
    Element element;
    bool got = false;
    if (!pop(queue, element, got) || !got) return;
    if (queue == kEventQueue) {
      // Kept by the driver for events that never come; returned at reset with the queue.
      ++held_events_;
      continue;
    }
    uint32_t written = 0;
    const bool served =
        queue == kControlQueue ? serve_control(element, written) : serve_command(element, written);
    // A malformed request is not completed: the driver learns of it through the configuration
    // interruption, and the requests behind it stay in the ring.
    if (!served) {
      mark_broken();
      return;
    }
    complete(queue, element, written);
  }
}

bool ScsiController::serve_control(const Element& element, uint32_t& written) {
  uint8_t request[4 + 4 + 8 + 8] = {};
  // Only the type is needed to choose the answer. A request shorter than the array leaves its tail
  // zero.
  if (element.out_bytes() < 4) return false;
  copy_from_guest(memory(), element.out, 0, request);
  const uint32_t type = get_le<uint32_t>(request);
  std::vector<uint8_t> response;
  if (type == kControlTmf) {
    // Every command completes before its request is returned, so there is nothing to abort.
    response.assign(1, kResponseFunctionComplete);
  } else if (type == kControlAnQuery || type == kControlAnSubscribe) {
    response.assign(5, 0);  // no asynchronous events are supported
  } else {
    return false;
  }
  if (element.in_bytes() < response.size()) return false;
  written = static_cast<uint32_t>(copy_to_guest(memory(), element.in, 0, response));
  return true;
}

bool ScsiController::serve_command(const Element& element, uint32_t& written) {
  // The header length is tested first, so the subtraction below it cannot wrap. The upper limit
  // bounds the host memory that data_out takes for one request.
  if (element.out_bytes() < kCommandHeaderSize || element.in_bytes() < kResponseHeaderSize ||
      element.out_bytes() - kCommandHeaderSize > kLongestDataOut) {
    return false;
  }
  uint8_t header[kCommandHeaderSize];
  copy_from_guest(memory(), element.out, 0, header);
  std::vector<uint8_t> response(kResponseHeaderSize, 0);
  const auto lun = address(header);
  // Only unit 0 exists on a target. Another unit, a malformed address or an empty target gets the
  // bad-target response, with the whole data-in area reported as not transferred; the device keeps
  // running.
  ScsiDisk* target = lun && lun->second == 0 ? disk(lun->first) : nullptr;
  if (target == nullptr) {
    put_le<uint32_t>(response, 4, static_cast<uint32_t>(element.in_bytes() - kResponseHeaderSize));
    response[11] = kResponseBadTarget;
    written = static_cast<uint32_t>(copy_to_guest(memory(), element.in, 0, response));
    return true;
  }
  // The disk works on a host copy, so the guest cannot change the data while the command executes.
  std::vector<uint8_t> data_out(element.out_bytes() - kCommandHeaderSize);
  copy_from_guest(memory(), element.out, kCommandHeaderSize, data_out);
  const size_t room = element.in_bytes() - kResponseHeaderSize;
  // The command block starts at byte 19, after the LUN (8), the tag (8) and three attribute bytes.
  // The disk is told the room left for data once the response header is taken off.
  const ScsiResult result = target->execute({header + 19, kCdbSize}, data_out, room);

  const size_t sense = std::min<size_t>(result.sense.size(), kSenseSize);
  put_le<uint32_t>(response, 0, static_cast<uint32_t>(sense));
  // The residual count: with room for 4096 bytes and 512 returned, the driver reads 3584.
  put_le<uint32_t>(response, 4, static_cast<uint32_t>(room - result.data_in.size()));
  response[10] = result.status;
  response[11] = kResponseOk;
  std::copy_n(result.sense.begin(), sense, response.begin() + 12);
  copy_to_guest(memory(), element.in, 0, response);
  // Data follows the full 108-byte header even when there is less sense data or none, so 512 bytes
  // of data make written 620.
  copy_to_guest(memory(), element.in, kResponseHeaderSize, result.data_in);
  written = static_cast<uint32_t>(kResponseHeaderSize + result.data_in.size());
  return true;
}

}  // namespace tormel::engine::virtio
