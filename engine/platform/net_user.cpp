/*
 * Gives the guest a network through libslirp, driven by the engine's main loop. Before each poll,
 * slirp adds its descriptors and its timeout to the loop's list, and afterwards it reads back what
 * happened to them. Guest frames enter through send(), and slirp's own frames come out through the
 * callback table to deliver(). Forwarding rules are parsed and collected as properties are set,
 * and realize() hands them to slirp, so a rule has to be set before that. The destructor stops the
 * polling before it frees the stack.
 */
#include "engine/platform/net_user.h"

#include <arpa/inet.h>
#include <poll.h>
#include <slirp/libslirp.h>

#include <charconv>
#include <limits>

#include "engine/platform/timer.h"
#include "engine/platform/trace.h"
#include "pkg/base/text.h"

namespace tormel::engine {
namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1'000'000;

// Meant for the fixed addresses in realize(): the result of inet_pton is not checked here. Text
// from the user goes through parse_address.
in_addr address(const char* text) {
  in_addr parsed{};
  inet_pton(AF_INET, text, &parsed);
  return parsed;
}

// The whole text must be a number from 1 to 65535: "", "0", "80x" and "70000" are refused, and
// `port` is then left as it was.
bool parse_port(std::string_view text, uint16_t& port) {
  unsigned value = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failure != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return false;
  }
  port = static_cast<uint16_t>(value);
  return true;
}

// An empty text is valid and gives 0, which stands for the default address of that side of the
// rule. Host names are refused, as inet_pton takes numbers only.
bool parse_address(std::string_view text, uint32_t& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  in_addr parsed{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &parsed) != 1) return false;
  value = parsed.s_addr;
  return true;
}

// Slirp's poll flags and poll(2)'s, each way.
short poll_events(int flags) {
  short events = 0;
  if (flags & SLIRP_POLL_IN) events |= POLLIN;
  if (flags & SLIRP_POLL_OUT) events |= POLLOUT;
  if (flags & SLIRP_POLL_PRI) events |= POLLPRI;
  if (flags & SLIRP_POLL_ERR) events |= POLLERR;
  if (flags & SLIRP_POLL_HUP) events |= POLLHUP;
  return events;
}

int slirp_flags(short events) {
  int flags = 0;
  if (events & POLLIN) flags |= SLIRP_POLL_IN;
  if (events & POLLOUT) flags |= SLIRP_POLL_OUT;
  if (events & POLLPRI) flags |= SLIRP_POLL_PRI;
  // Slirp has no flag of its own for a descriptor that is not open, so POLLNVAL is reported as an
  // error.
  if (events & (POLLERR | POLLNVAL)) flags |= SLIRP_POLL_ERR;
  if (events & POLLHUP) flags |= SLIRP_POLL_HUP;
  return flags;
}

}  // namespace

bool parse_value(std::string_view text, HostForward& forward, EngineError& error) {
  // Clears whatever the rule held before and keeps the full text, which the property getter and
  // the error in realize() show.
  forward = {.text = std::string(text)};
  auto refuse = [&] {
    return error.set("expects [tcp|udp]:[HOSTADDR]:HOSTPORT-[GUESTADDR]:GUESTPORT, not '{}'",
                     text);
  };
  // "tcp::2222-:22" splits at the first colon into "tcp" and ":2222-:22", and that at the dash
  // into ":2222" and ":22". Both addresses are empty and become 0; the ports are 2222 and 22.
  const size_t first = text.find(':');
  if (first == std::string_view::npos) return refuse();
  const std::string_view protocol = text.substr(0, first);
  if (protocol == "udp") {
    forward.udp = true;
  } else if (!protocol.empty() && protocol != "tcp") {
    return refuse();
  }
  const std::string_view rest = text.substr(first + 1);
  const size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return refuse();
  const std::string_view host = rest.substr(0, dash);
  const std::string_view guest = rest.substr(dash + 1);
  // The colon before a port is required even without an address, so "tcp:2222-:22" is refused.
  const size_t host_colon = host.rfind(':');
  const size_t guest_colon = guest.rfind(':');
  if (host_colon == std::string_view::npos || guest_colon == std::string_view::npos) return refuse();
  if (!parse_address(host.substr(0, host_colon), forward.host_address) ||
      !parse_port(host.substr(host_colon + 1), forward.host_port) ||
      !parse_address(guest.substr(0, guest_colon), forward.guest_address) ||
      !parse_port(guest.substr(guest_colon + 1), forward.guest_port)) {
    return refuse();
  }
  return true;
}

// The glue between libslirp and the platform: its timers are ours, its frames go to the peer.
struct NetdevUser::Callbacks {
  // Joins one platform timer to one slirp timer. It keeps a reference to the netdev, so it must
  // not outlive it.
  struct SlirpTimer {
    SlirpTimer(NetdevUser& net, SlirpTimerId id, void* cb_opaque)
        : timer(Clock::kReal, [&net, id, cb_opaque] {
            // `slirp_` is already null while the destructor frees the stack, so a timer does not
            // call into it then.
            if (net.slirp_ != nullptr) slirp_handle_timer(net.slirp_, id, cb_opaque);
          }) {}
    Timer timer;
  };

  // For the callbacks in the table `opaque` is the netdev given to slirp_new. add_poll and
  // get_revents get a PollList instead and must not use this.
  static NetdevUser& of(void* opaque) { return *static_cast<NetdevUser*>(opaque); }

  // Reports the full length whatever the peer does with the frame, so slirp sees no short write.
  static ssize_t send_packet(const void* data, size_t length, void* opaque) {
    of(opaque).deliver({static_cast<const uint8_t*>(data), length});
    return static_cast<ssize_t>(length);
  }
  static void guest_error(const char* message, void* opaque) {
    trace("net_user_guest_error", fmt::format("netdev {} {}", of(opaque).id(), message));
  }
  // Has to be the clock the timers run on, since slirp works out expiry times from this value.
  static int64_t clock_get_ns(void*) { return clock_now_ns(Clock::kReal); }
  // Slirp owns the returned timer and gives it back through timer_free, which deletes it.
  static void* timer_new_opaque(SlirpTimerId id, void* cb_opaque, void* opaque) {
    return new SlirpTimer(of(opaque), id, cb_opaque);
  }
  static void timer_free(void* timer, void*) { delete static_cast<SlirpTimer*>(timer); }
  // Slirp counts in milliseconds and the timer in nanoseconds: 5 becomes 5,000,000.
  static void timer_mod(void* timer, int64_t expire_ms, void*) {
    static_cast<SlirpTimer*>(timer)->timer.arm(expire_ms * kNanosecondsPerMillisecond);
  }
  // Nothing to record, because the descriptors are collected afresh by slirp_pollfds_fill for each
  // poll.
  static void register_poll_fd(int, void*) {}
  static void unregister_poll_fd(int, void*) {}
  // Wakes the loop so that it asks slirp again for descriptors and a timeout.
  static void notify(void*) { main_loop_wake(); }

  // The index returned here is what slirp later passes to get_revents, so both must work on the
  // same list.
  static int add_poll(int fd, int events, void* opaque) {
    return static_cast<PollList*>(opaque)->add(fd, poll_events(events));
  }
  static int get_revents(int index, void* opaque) {
    return slirp_flags(static_cast<const PollList*>(opaque)->revents(index));
  }

  // Static because slirp keeps the pointer for as long as the stack lives. `timer_new` can be null
  // since `timer_new_opaque` takes its place.
  static constexpr SlirpCb kTable = {
      .send_packet = &send_packet,
      .guest_error = &guest_error,
      .clock_get_ns = &clock_get_ns,
      .timer_new = nullptr,
      .timer_free = &timer_free,
      .timer_mod = &timer_mod,
      .register_poll_fd = &register_poll_fd,
      .unregister_poll_fd = &unregister_poll_fd,
      .notify = &notify,
      .init_completed = nullptr,
      .timer_new_opaque = &timer_new_opaque,
  };
};

const TypeInfo NetdevUser::kType{.name = "netdev-user",
                                 .parent = &NetBackend::kType,
                                 .class_init = &NetdevUser::class_init,
                                 .instance_init = &instance_of<NetdevUser>};

void NetdevUser::class_init(ObjectClass& klass) {
  // Each hostfwd adds a rule.
  klass.add_property(
      {.name = "hostfwd",
       .description = "Host forwarding rule [tcp|udp]:[HOSTADDR]:HOSTPORT-[GUESTADDR]:GUESTPORT",
       .get =
           [](const Object& object) {
             // Joins the rules as they were typed, in the order they were set.
             std::vector<std::string> texts;
             for (const HostForward& forward : static_cast<const NetdevUser&>(object).forwards_) {
               texts.push_back(forward.text);
             }
             return Join(texts, ",");
           },
       .set =
           [](Object& object, std::string_view text, EngineError& error) {
             // Parsed into a local first, so a refused text leaves the existing rules unchanged.
             HostForward forward;
             if (!ObjectClass::parse_property(object, "hostfwd", text, forward, error)) {
               return false;
             }
             static_cast<NetdevUser&>(object).forwards_.push_back(std::move(forward));
             return true;
           }});
}

NetdevUser::NetdevUser() : NetBackend(kType) {}

NetdevUser::~NetdevUser() {
  // The poll source calls into `slirp_`, so it has to go first. The exchange clears the pointer
  // before the cleanup begins, which the timers rely on.
  poll_.reset();
  if (slirp_ != nullptr) slirp_cleanup(std::exchange(slirp_, nullptr));
}

bool NetdevUser::realize(EngineError& error) {
  SlirpConfig config{};
  // Slirp uses `timer_new_opaque` from version 4 on; a lower number would leave it without a way
  // to make timers.
  config.version = 4;
  config.restricted = 0;
  config.in_enabled = true;
  config.vnetwork = address("10.0.2.0");
  config.vnetmask = address("255.255.255.0");
  config.vhost = address("10.0.2.2");
  config.vdhcp_start = address("10.0.2.15");
  config.vnameserver = address("10.0.2.3");
  config.in6_enabled = false;
  // The gateway must not be a way into the host's loopback services.
  config.disable_host_loopback = true;
  slirp_ = slirp_new(&config, &Callbacks::kTable, this);
  if (slirp_ == nullptr) return error.set("netdev '{}': user networking did not start", id());
  for (const HostForward& forward : forwards_) {
    // A rule without a guest address goes to the first DHCP address, 10.0.2.15.
    const in_addr guest{forward.guest_address != 0 ? forward.guest_address
                                                  : config.vdhcp_start.s_addr};
    // On failure the stack stays in `slirp_` and the destructor frees it.
    if (slirp_add_hostfwd(slirp_, forward.udp, in_addr{forward.host_address}, forward.host_port,
                          guest, forward.guest_port) != 0) {
      return error.set("netdev '{}': could not set up host forwarding rule '{}'", id(),
                       forward.text);
    }
  }
  // Created last, so the loop does not poll a stack whose rules are still being added.
  poll_ = std::make_unique<PollSource>(
      [this](PollList& list, std::optional<int64_t>& timeout_ns) {
        // The largest value means that slirp wants no timeout; if it is unchanged after the call,
        // the loop's own timeout stands.
        uint32_t timeout_ms = std::numeric_limits<uint32_t>::max();
        slirp_pollfds_fill(slirp_, &timeout_ms, &Callbacks::add_poll, &list);
        if (timeout_ms != std::numeric_limits<uint32_t>::max()) {
          // Widened before multiplying, as 5000 ms is already 5,000,000,000 ns and does not fit in
          // 32 bits.
          const int64_t wanted = int64_t{timeout_ms} * kNanosecondsPerMillisecond;
          // The timeout can only get shorter: 50 ms from slirp leaves an existing 20 ms as it is,
          // and is taken when there was none.
          timeout_ns = std::min(wanted, timeout_ns.value_or(wanted));
        }
      },
      [this](const PollList& list) {
        // The 0 tells slirp that the poll itself did not fail. The cast is needed for the void
        // pointer, and get_revents turns it back to const.
        slirp_pollfds_poll(slirp_, 0, &Callbacks::get_revents, const_cast<PollList*>(&list));
      });
  return true;
}

void NetdevUser::send(std::span<const std::span<const uint8_t>> pieces) {
  if (slirp_ == nullptr) return;
  // Slirp takes a frame as one block, so the pieces are joined. The buffer is a member so that its
  // memory is used again for the next frame.
  frame_.clear();
  for (const auto& piece : pieces) frame_.insert(frame_.end(), piece.begin(), piece.end());
  slirp_input(slirp_, frame_.data(), static_cast<int>(frame_.size()));
}

}  // namespace tormel::engine
