/*
 * Gives access to the unit-record devices of an Execution Space: windows of printer and punch
 * output are read from files, and decks are sent to the reader's Unix socket. Both ways load the
 * definition and pass UnitRecordDevice first, so a device id becomes part of a path only after it
 * matched a defined device of a fitting kind. Submitting a deck is audited, reading output is not.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "internal/launcher/launch_paths.h"
#include "internal/runtime/audit.h"
#include "internal/runtime/manager.h"
#include "pkg/base/fd.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"

namespace tormel::runtime {
namespace {

// Dialing and sending are bounded separately: the time spent on the connection is not taken from
// the deck's.
constexpr Duration kReaderDialTimeout = 5s;
constexpr Duration kDeckWriteTimeout = 30s;

}  // namespace

// An unknown device and one of the wrong kind get the same error.
Status UnitRecordDevice(const domain::ExecutionSpace& space, const std::string& device_id,
                        const std::vector<domain::DeviceKind>& kinds) {
  const domain::DeviceAssignment* device = space.Device(device_id);
  if (device && std::find(kinds.begin(), kinds.end(), device->Kind) != kinds.end()) return {};
  return Errorf("{}: {}", ErrNoSuchUnitRecord, Quote(device_id));
}

// A negative offset asks for the last `length` bytes. Size is that of the whole file, so a caller
// can tell where to read on.
Result<UnitRecordWindow> Manager::UnitRecordOutput(const Context& ctx, const std::string& id,
                                                   const std::string& device_id, int64_t offset,
                                                   int64_t length) {
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  TRY(UnitRecordDevice(space, device_id, {domain::kDeviceS370Printer, domain::kDeviceS370Punch}));
  const std::string path =
      launcher::S370UnitRecordFile(layout_.ExecutionSpaceDir(space.ID), device_id);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // A device that has put out nothing yet has no file, which is an empty window and no error.
    if (errno == ENOENT) return UnitRecordWindow{};
    return SystemError("open", path);
  }
  const UniqueFd closer(fd);
  struct stat facts {};
  if (fstat(fd, &facts) != 0) return SystemError("stat", path);
  // The engine may go on appending: the window is of the file as it was now.
  const int64_t size = facts.st_size;
  // Has to come first: a negative length would push the tail's start past the end and make a huge
  // buffer size below.
  length = std::max<int64_t>(length, 0);
  if (offset < 0) offset = size > length ? size - length : 0;
  // With 100 bytes, offset 95 and length 10 give 5 bytes, and offset 200 becomes 100 and gives
  // none. Limiting by size - offset also avoids adding two large numbers.
  offset = std::clamp<int64_t>(offset, 0, size);
  length = std::min(length, size - offset);

  UnitRecordWindow window{.Bytes = std::string(size_t(length), '\0'), .Size = uint64_t(size)};
  for (int64_t done = 0; done < length;) {
    // May return less than asked, so the loop goes on from what is done.
    const ssize_t got = pread(fd, window.Bytes.data() + done, size_t(length - done), offset + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return SystemError("read", path);
    // Without this the loop would never end on a file that was truncated after fstat.
    if (got == 0) return Errorf("read {}: the file became shorter while it was read", path);
    done += got;
  }
  return window;
}

// An unknown space or device fails before the audit begins and leaves no entry.
Status Manager::SubmitDeck(const Context& ctx, const std::string& actor, const std::string& id,
                           const std::string& device_id, std::string_view deck) {
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  TRY(UnitRecordDevice(space, device_id, {domain::kDeviceS370Reader}));
  const Audit audit(stores_.audit, actor, "submit-deck", space.ID);
  const std::string socket =
      domain::S370ReaderSocket(layout_.ExecutionSpaceDir(space.ID), device_id);

  Result<UniqueFd> reader = DialUnix(ctx.WithTimeout(kReaderDialTimeout), socket);
  if (!reader.ok()) {
    // A refusal, since nothing has been sent.
    audit.Refused(device_id + ": reader not there");
    return Errorf("{}: the reader is not there to take a deck - the Execution Space is not active",
                  store::ErrConflict);
  }
  // Closing the connection ends the deck for the reader.
  if (Status sent = WriteAll(ctx.WithTimeout(kDeckWriteTimeout), reader->get(), deck); !sent.ok()) {
    // A failure and not a refusal, because part of the deck may have reached the reader.
    audit.Failure(sent.error().message());
    return sent.error().Wrap("sending the deck");
  }
  // Says that the bytes were written to the socket, not that the guest has read them.
  audit.Success(fmt::format("{}, {} bytes", device_id, deck.size()));
  return {};
}

}  // namespace tormel::runtime
