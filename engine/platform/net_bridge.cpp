/*
 * Connects a guest network backend to a host bridge through a tap that a helper program opens.
 * Realizing runs the helper, receives the tap over a socket pair, makes it non-blocking and
 * watches it. Outgoing frames are written at once or queued until the tap is writable; incoming
 * ones are read until none is left and delivered one by one. The queue and the watch's events
 * change together: writability is asked for only while frames wait.
 */
#include "engine/platform/net_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/platform/option_list.h"
#include "engine/platform/trace.h"
#include "pkg/base/path.h"
#include "pkg/base/process.h"
#include "pkg/base/text.h"

namespace tormel::engine {
namespace {

constexpr size_t kMaxFrame = 65536;
constexpr int kHelperSocketFd = 3;

// The descriptor passed in one SCM_RIGHTS message, if any arrived.
UniqueFd receive_descriptor(int socket) {
  // Descriptors travel as ancillary data beside ordinary bytes, so one byte of payload is received
  // with them.
  char byte = 0;
  iovec vector{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC) < 0) return {};
  UniqueFd first;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The length includes the header, so that is taken off first: 8 bytes of data mean two
    // descriptors.
    const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      // Copied bytewise, which needs no assumption about the alignment of the data.
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      // Only the first is the tap; any more are closed.
      UniqueFd received(fd);
      if (!first.valid()) first = std::move(received);
    }
  }
  return first;
}

}  // namespace

const TypeInfo NetdevBridge::kType{.name = "netdev-bridge",
                                   .parent = &NetBackend::kType,
                                   .class_init = &NetdevBridge::class_init,
                                   .instance_init = &instance_of<NetdevBridge>};

void NetdevBridge::class_init(ObjectClass& klass) {
  klass.add_field("br", &NetdevBridge::bridge_, "Host bridge that the tap joins");
  klass.add_field("helper", &NetdevBridge::helper_,
                  "Program and arguments that make the tap (words; single quotes group)");
}

NetdevBridge::NetdevBridge() : NetBackend(kType) {}

NetdevBridge::~NetdevBridge() {
  // The watch goes before the descriptor is closed, so the loop does not keep a watch on a closed
  // number that may be reused.
  watch_.reset();
  tap_.Reset();
}

std::string NetdevBridge::default_helper(const std::string& engine_path) {
  // Goes up from the program's directory to its parent: /opt/x/bin/engine gives
  // /opt/x/libexec/qemu-bridge-helper.
  return JoinPath(DirName(DirName(engine_path)), "libexec", "qemu-bridge-helper");
}

bool parse_value(std::string_view text, CommandWords& command, EngineError& error) {
  command.text = text;
  return split_command_words(text, command.words, error);
}

bool NetdevBridge::realize(EngineError& error) {
  if (bridge_.empty()) return error.set("netdev '{}': a bridge netdev needs br", id());
  if (!open_tap(error)) return error.prepend(fmt::format("netdev '{}'", id()));
  // Reading until the tap is empty and queueing refused writes both rely on calls that return
  // instead of blocking.
  if (::fcntl(tap_.get(), F_SETFL, ::fcntl(tap_.get(), F_GETFL) | O_NONBLOCK) != 0) {
    return error.set("netdev '{}': tap: {}", id(), std::strerror(errno));
  }
  buffer_.resize(kMaxFrame);
  watch_ = std::make_unique<FdWatch>(tap_.get(), POLLIN, [this](short events) { ready(events); });
  return true;
}

bool NetdevBridge::open_tap(EngineError& error) {
  std::vector<std::string> argv = helper_.words;
  // Without a configured helper, the default is located from the running program's own path. The
  // error-code form keeps a failed lookup from throwing.
  if (argv.empty()) {
    std::error_code failed;
    argv.push_back(default_helper(std::filesystem::read_symlink("/proc/self/exe", failed)));
  }
  argv.push_back("--br=" + bridge_);
  argv.push_back(fmt::format("--fd={}", kHelperSocketFd));

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return error.set("socketpair: {}", std::strerror(errno));
  }
  const UniqueFd ours(ends[0]);
  UniqueFd theirs(ends[1]);
  Command command{.argv = argv, .inherited_fds = {theirs.get()}};
  const Result<CommandOutput> ran =
      RunCommand(Context().WithTimeout(std::chrono::seconds(kHelperSeconds)), std::move(command), {},
                 OutputStreams::kMerged);
  // Closes this process's copy of the helper's end, which only the helper needed.
  theirs.Reset();
  if (!ran.ok()) return error.set("bridge helper: {}", ran.error().message());
  const std::string_view said = Trim(ran->out);
  if (!ran->status.success()) {
    return error.set("bridge helper {} failed ({}){}{}", argv[0], ran->status.ToString(),
                     said.empty() ? "" : ": ", said);
  }
  // The helper has finished by now, so its message is already queued and the receive does not need
  // to wait.
  tap_ = receive_descriptor(ours.get());
  if (!tap_.valid()) return error.set("bridge helper {} passed no tap descriptor", argv[0]);
  return true;
}

// True means the frame is done with, whether sent or lost; false means the caller must keep it and
// try again.
bool NetdevBridge::write_one(const std::vector<uint8_t>& frame) {
  if (::write(tap_.get(), frame.data(), frame.size()) >= 0) return true;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
  // The tap refused the frame (down, or too long): lost, as on a cable.
  ++lost_;
  trace("net_bridge_lost", fmt::format("netdev {} {}", id(), std::strerror(errno)));
  return true;
}

void NetdevBridge::send(std::span<const std::span<const uint8_t>> pieces) {
  if (!tap_.valid()) return;
  std::vector<uint8_t> frame;
  // A tap takes each write as one whole frame, so the pieces are joined first.
  for (const auto& piece : pieces) frame.insert(frame.end(), piece.begin(), piece.end());
  // A direct write is tried only with an empty queue; otherwise this frame would overtake those
  // waiting.
  if (waiting_.empty() && write_one(frame)) return;
  // When the queue is full the new frame is dropped, and those already waiting keep their places.
  if (waiting_.size() >= kMaxWaiting) {
    ++lost_;
    return;
  }
  waiting_.push_back(std::move(frame));
  watch_->set_events(POLLIN | POLLOUT);
}

void NetdevBridge::ready(short events) {
  if ((events & POLLOUT) != 0) {
    while (!waiting_.empty() && write_one(waiting_.front())) waiting_.pop_front();
    // A tap is writable most of the time, so asking for it with nothing to send would end every
    // wait at once.
    if (waiting_.empty()) watch_->set_events(POLLIN);
  }
  // An error is followed by a read as well, because the read yields the reason.
  if ((events & (POLLIN | POLLERR)) == 0) return;
  for (;;) {
    const ssize_t got = ::read(tap_.get(), buffer_.data(), buffer_.size());
    if (got < 0 && errno != EAGAIN && errno != EINTR) {
      // The tap is gone from under us: rest rather than spin on its error.
      trace("net_bridge_down", fmt::format("netdev {} {}", id(), std::strerror(errno)));
      watch_->set_events(0);
    }
    // An empty tap ends the loop here, as do an interruption and the failure handled above.
    if (got <= 0) return;
    // Each read returns one frame. The buffer is reused by the next read, so the span holds this
    // frame only during the call.
    deliver({buffer_.data(), static_cast<size_t>(got)});
  }
}

}  // namespace tormel::engine
