/*
 * Plays the guest of a machine that has no processor: each operation goes straight to the
 * machine's storage, channel subsystem, SCLP or DIAGNOSE code. GuestHarness turns one text line
 * into one reply line, HarnessMachine builds a whole machine around it in-process, and
 * HarnessServer puts it behind a unix socket. In the server, received bytes collect in a buffer,
 * and serve() consumes them line by line, so replies leave in the order of the lines. The
 * in-process waits turn the main loop themselves, whereas the server records its wait, returns to
 * the loop and is called again by a bottom half or a timer.
 */
#include "engine/hw/s390x/guest_harness.h"

#include <fmt/format.h>

#include <charconv>
#include <deque>

#include "engine/hw/s390x/ipl_diagnose.h"
#include "engine/hw/s390x/virtio_ccw.h"
#include "engine/platform/connection.h"
#include "engine/platform/listener.h"
#include "engine/platform/timer.h"
#include "engine/system/system.h"
#include "pkg/base/text.h"

namespace tormel::engine::s390x {
namespace {

// Bounds an unfinished line from the client and, halved, the length of a memread: a byte becomes
// two digits, so 524288 bytes already give 1048576 characters of reply.
constexpr size_t kLongestLine = 1 << 20;

// The whole word must be hexadecimal, with or without the prefix: "0x1f" and "1f" both give 31. A
// bare "0x", "12g" and a number beyond 64 bits are refused. A refused word may still have changed
// `value`, which holds 0x12 after "12g".
bool parse_number(std::string_view text, uint64_t& value) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty()) return false;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return failure == std::errc{} && end == text.data() + text.size();
}

std::string reply(const IoResult& result) {
  // An instruction that ended in a program interruption has no meaningful condition code, so the
  // interruption hides it.
  if (result.program_interruption != 0) {
    return fmt::format("program {:04x}", result.program_interruption);
  }
  return fmt::format("cc {}", result.cc);
}

std::string describe(const IoInterruption& io) {
  return fmt::format("io {:08x} {:08x} {:08x}", io.sch_id, io.intparm, io.iiw);
}

}  // namespace

GuestHarness::GuestHarness(S390CcwMachine& machine)
    : machine_(machine), css_(*machine.channel_subsystem()) {}

bool GuestHarness::memwrite(uint64_t address, std::span<const uint8_t> bytes) {
  return machine_.ram().write(address, bytes);
}

std::optional<std::vector<uint8_t>> GuestHarness::memread(uint64_t address,
                                                          uint64_t length) const {
  // The range is checked first because the copy below reads through a raw pointer.
  if (!machine_.ram().contains(address, length)) return std::nullopt;
  const uint8_t* from = machine_.ram().data() + address;
  return std::vector<uint8_t>(from, from + length);
}

std::optional<IoInterruption> GuestHarness::wait_io(int64_t timeout_ns, uint8_t isc_mask) {
  // The deadline is absolute because main_loop_wait may return for events that have nothing to do
  // with this wait; the time left is worked out anew on each turn. What is pending already is
  // taken even with a timeout of 0, since the clock is read only after the first test.
  const int64_t deadline = clock_now_ns(Clock::kReal) + timeout_ns;
  while (!css_.interruption_pending(isc_mask)) {
    const int64_t left = deadline - clock_now_ns(Clock::kReal);
    if (left <= 0) return std::nullopt;
    main_loop_wait(left);
  }
  return css_.take_interruption(isc_mask);
}

std::optional<uint32_t> GuestHarness::wait_service_signal(int64_t timeout_ns) {
  Sclp& sclp = *machine_.sclp();
  const int64_t deadline = clock_now_ns(Clock::kReal) + timeout_ns;
  while (!sclp.service_signal_pending()) {
    const int64_t left = deadline - clock_now_ns(Clock::kReal);
    if (left <= 0) return std::nullopt;
    main_loop_wait(left);
  }
  return sclp.take_service_signal();
}

// Lines are "<command> <hexadecimal operands...>"; replies "cc N", "program CODE", "ok [HEX]" or
// "error <text>". DIAGNOSE X'500' replies "ok gr2 HEX".
std::string GuestHarness::execute(std::string_view line) {
  std::vector<std::string_view> words;
  // Runs of blanks give empty words, which must not count as operands.
  for (const std::string_view word : Split(line, ' ')) {
    if (!word.empty()) words.push_back(word);
  }
  if (words.empty()) return "error empty line";
  const std::string_view command = words[0];
  std::vector<uint64_t> operands;
  // Operands are converted before the command is looked at, so a word that is no number is
  // reported even for an unknown command.
  for (size_t i = 1; i < words.size(); ++i) {
    // The data of memwrite is a string of hexadecimal digit pairs.
    if (command == "memwrite" && i == 2) break;
    uint64_t value = 0;
    if (!parse_number(words[i], value)) return fmt::format("error '{}' is not a number", words[i]);
    operands.push_back(value);
  }
  // Counts must match exactly. A known command with the wrong number of operands falls through all
  // the tests to the error at the end.
  const auto needs = [&](size_t count) { return operands.size() == count; };
  // A lambda, so that operands[0] is read only after needs() has shown that it exists. The upper
  // half of the register is dropped.
  const auto gr1 = [&] { return static_cast<uint32_t>(operands[0]); };

  // The loop above stopped before the data, so only the address is in `operands`; the count of
  // words is what proves that the data is there and that nothing follows it.
  if (command == "memwrite" && words.size() == 3 && needs(1)) {
    const std::optional<std::vector<uint8_t>> bytes = HexDecode(words[2]);
    if (!bytes) return "error the data is not hexadecimal";
    return memwrite(operands[0], *bytes) ? "ok" : "error outside storage";
  }
  if (command == "memread" && needs(2)) {
    if (operands[1] > kLongestLine / 2) return "error too long";
    const auto bytes = memread(operands[0], operands[1]);
    return bytes ? "ok " + HexEncode(*bytes) : "error outside storage";
  }
  if (command == "ssch" && needs(2)) return reply(css_.ssch(gr1(), operands[1]));
  if (command == "tsch" && needs(2)) return reply(css_.tsch(gr1(), operands[1]));
  if (command == "stsch" && needs(2)) return reply(css_.stsch(gr1(), operands[1]));
  if (command == "msch" && needs(2)) return reply(css_.msch(gr1(), operands[1]));
  if (command == "hsch" && needs(1)) return reply(css_.hsch(gr1()));
  if (command == "csch" && needs(1)) return reply(css_.csch(gr1()));
  if (command == "rsch" && needs(1)) return reply(css_.rsch(gr1()));
  if (command == "tpi" && needs(1)) return reply(css_.tpi(operands[0]));
  if (command == "chsc" && needs(1)) return reply(css_.chsc(operands[0]));
  if (command == "siga" && needs(4)) {
    uint64_t gr0 = operands[0];
    const IoResult result = css_.siga(gr0, operands[1], operands[2], operands[3]);
    // Reports gr0 as it stands after the call, beside the condition code.
    return fmt::format("{} gr0 {:x}", reply(result), gr0);
  }
  if (command == "servc" && needs(2)) {
    return reply(machine_.sclp()->service_call(operands[0], static_cast<uint32_t>(operands[1])));
  }
  if (command == "service-signal" && needs(0)) {
    const std::optional<uint32_t> parameter = machine_.sclp()->take_service_signal();
    return parameter ? fmt::format("ext {:04x} {:08x}", kExternalServiceSignal, *parameter)
                     : "none";
  }
  if (command == "diag" && needs(4)) {
    // The operands are code, R1, address and subcode, in hexadecimal like the rest. "diag 308 2
    // 1000 6" stores the parameter block at X'1000', and answers "ok 0102 reipl none" when the
    // machine has none. A re-IPL is only reported here, not carried out.
    const DiagnoseResult result =
        diagnose(machine_, static_cast<uint16_t>(operands[0]), static_cast<unsigned>(operands[1]),
                 operands[2], operands[3]);
    if (result.program_interruption != 0) {
      return fmt::format("program {:04x}", result.program_interruption);
    }
    // Indexed by the value of ReIpl, so the order must follow that enumeration.
    static constexpr const char* kReIpl[] = {"none", "clear", "normal"};
    return fmt::format("ok {:04x} reipl {}", result.response.value_or(0),
                       kReIpl[static_cast<int>(result.reipl)]);
  }
  if ((command == "kernel-psw" || command == "ipl-psw") && needs(0)) {
    const std::optional<InitialPsw>& psw =
        command == "kernel-psw" ? machine_.kernel_psw() : machine_.ipl_psw();
    return psw ? fmt::format("ok {:016x} {:016x}", psw->mask, psw->address) : "none";
  }
  if (command == "diag500" && needs(4)) {
    const std::optional<uint64_t> gr2 =
        virtio_ccw_diagnose_500(css_, operands[0], operands[1], operands[2], operands[3]);
    // No result for general register 2 stands for a specification exception and is answered as
    // "program CODE".
    return gr2 ? fmt::format("ok gr2 {:x}", *gr2)
               : reply(program_interruption(kSpecificationException));
  }
  if (command == "iplb" && needs(0)) {
    return iplb() ? "ok " + HexEncode(*iplb()) : "none";
  }
  return fmt::format("error unknown command or operands: {}", line);
}

std::unique_ptr<HarnessMachine> HarnessMachine::create(const std::vector<std::string>& arguments,
                                                       EngineError& error) {
  CommandLine line;
  if (!parse_command_line(arguments, line, error)) return nullptr;
  // The constructor is private, which rules out make_unique. Every early return below destroys the
  // partly built machine.
  std::unique_ptr<HarnessMachine> made(new HarnessMachine);
  if (!made->assembly_.create(line, engine_types(tormel_ccw_target()), error) ||
      !made->assembly_.realize(error)) {
    return nullptr;
  }
  // Must come before the first use of machine(), whose static_cast relies on this type.
  if (dynamic_cast<S390CcwMachine*>(&made->assembly_.machine()) == nullptr) {
    return error.set("the harness needs a z/Architecture machine"), nullptr;
  }
  // The harness binds to the channel subsystem by reference, so it is made only once the assembly
  // has been realized.
  made->harness_.emplace(made->machine());
  if (!made->reset(error)) return nullptr;
  return made;
}

bool HarnessMachine::reset(EngineError& error) {
  for (Device* device : assembly_.all<Device>()) device->reset();
  return machine().reset(error);
}

namespace {

// One client at a time; the next waits in the backlog. A "wait-io" holds back the lines after it
// until an interruption comes or its time is up.
class HarnessServer : public GuestDriver {
 public:
  explicit HarnessServer(S390CcwMachine& machine)
      : harness_(machine),
        listener_([this](UniqueFd client) { accept(std::move(client)); }),
        check_([this] { serve(); }),
        deadline_(Clock::kReal, [this] { serve(); }) {
    // Only schedules the bottom half: a command that serve() is running could itself raise an
    // interruption, and a direct call would enter serve() a second time.
    harness_.css().on_interruption = [this] { check_.schedule(); };
  }
  // The hook holds this server's address, so it must be gone before the server is.
  ~HarnessServer() override { harness_.css().on_interruption = nullptr; }

  bool listen(const std::string& path, EngineError& error) {
    return listener_.listen_unix(path, error);
  }

 private:
  // Accepting stays off until serve() has cleaned up after this client. Input and a wait left by
  // an earlier client are dropped, so that they cannot be answered to the new one.
  void accept(UniqueFd client) {
    listener_.set_accepting(false);
    input_.clear();
    waiting_.reset();
    client_.emplace(
        std::move(client), [this](std::string_view bytes) { receive(bytes); },
        [this] {
          // Destroyed from a bottom half: the connection is still inside its own callback.
          closed_ = true;
          check_.schedule();
        });
  }

  void receive(std::string_view bytes) {
    input_ += bytes;
    // Bytes arrive in pieces of any size, so the bound applies to a buffer without a newline;
    // complete lines may pile up behind a wait-io.
    if (input_.size() > kLongestLine && input_.find('\n') == std::string::npos) {
      client_->hang_up();
      return;
    }
    check_.schedule();
  }

  // Called for new bytes, an interruption, a closed connection or a passed deadline, without being
  // told which; it works out what to do from the state alone, so an extra call does no harm.
  void serve() {
    // Handled before anything else, so that no line is run for a client that has gone.
    if (closed_) {
      closed_ = false;
      client_.reset();
      deadline_.cancel();
      waiting_.reset();
      listener_.set_accepting(true);
      return;
    }
    // Interruptions schedule this even while nobody is connected.
    if (!client_) return;
    for (;;) {
      if (waiting_) {
        // The interruption is tried before the clock, so one that is there when the time runs out
        // is still delivered instead of "timeout".
        std::optional<IoInterruption> io = harness_.css().take_interruption(waiting_->isc_mask);
        // Leaves the lines that follow in the buffer; the interruption hook or the timer brings
        // control back here.
        if (!io && clock_now_ns(Clock::kReal) < waiting_->deadline_ns) return;
        deadline_.cancel();
        waiting_.reset();
        if (!send(io ? describe(*io) : "timeout")) return;
      }
      // A line without its newline stays in the buffer: after "tpi 0\nwai" the first line is run
      // and "wai" waits for the rest.
      const size_t end = input_.find('\n');
      if (end == std::string::npos) return;
      const std::string line = input_.substr(0, end);
      input_.erase(0, end + 1);
      if (!handle(line)) return;
    }
  }

  bool handle(const std::string& line) {
    // Kept out of execute() because its reply may come much later. It only records the wait and
    // sends nothing; the next turn of the loop in serve() then looks for an interruption at once.
    if (line.starts_with("wait-io")) {
      const std::vector<std::string_view> words = Split(line, ' ');
      int64_t milliseconds = 0;
      uint64_t mask = 0xFF;
      // The time is decimal but the mask hexadecimal: "wait-io 10 80" waits up to 10 ms with mask
      // 0x80. Without a mask, all eight subclasses count.
      const bool timed =
          words.size() >= 2 &&
          std::from_chars(words[1].data(), words[1].data() + words[1].size(), milliseconds).ptr ==
              words[1].data() + words[1].size() &&
          milliseconds >= 0;
      if (!timed || words.size() > 3 || (words.size() == 3 && !parse_number(words[2], mask))) {
        return send("error wait-io takes a time in milliseconds and a subclass mask");
      }
      const int64_t deadline = clock_now_ns(Clock::kReal) + milliseconds * 1'000'000;
      waiting_ = Waiting{deadline, static_cast<uint8_t>(mask)};
      deadline_.arm(deadline);
      return true;
    }
    return send(harness_.execute(line));
  }

  bool send(const std::string& text) { return client_->write(text + "\n"); }

  struct Waiting {
    int64_t deadline_ns;
    uint8_t isc_mask;
  };

  GuestHarness harness_;
  Listener listener_;
  BottomHalf check_;
  Timer deadline_;
  std::optional<Connection> client_;
  std::string input_;
  // While this is set, no further line is taken from `input_`.
  std::optional<Waiting> waiting_;
  // Set by the connection's close callback and consumed by serve(), which does the actual
  // teardown.
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<GuestDriver> start_guest_harness(System& system, const std::string& socket,
                                                 EngineError& error) {
  auto* machine = dynamic_cast<S390CcwMachine*>(&system.machine());
  if (machine == nullptr) return error.set("the harness needs a z/Architecture machine"), nullptr;
  auto server = std::make_unique<HarnessServer>(*machine);
  // On failure the server is destroyed here, which also takes its hook off the channel subsystem.
  if (!server->listen(socket, error)) return nullptr;
  return server;
}

}  // namespace tormel::engine::s390x
