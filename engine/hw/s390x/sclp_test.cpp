/*
 * Drives the service processor with SERVICE CALL on a rig machine and checks what comes back: the
 * SCCB in guest storage, the service signal, and the bytes that reach a console's client. A test
 * builds its machine with make, then issues commands through call, which lays out the block and
 * takes the completion, since an untaken one would hold off the next command. The low bit of the
 * completion's parameter, kept in last_parameter_, tells the reading loops whether to go on. The
 * console tests put a socket behind the device and turn the main loop themselves, as engine and
 * client share one thread.
 */
#include "engine/hw/s390x/sclp.h"

#include <gmock/gmock.h>
#include <sys/socket.h>

#include "engine/hw/s390x/css_rig.h"
#include "engine/platform/ebcdic.h"
#include "pkg/base/fd.h"
#include "pkg/base/unix_socket.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

using test::Must;

// On a page boundary, so a block of the full 4096 bytes ends with its page and does not cross into
// the next.
constexpr uint64_t kSccbAt = 0x10000;
// Not a response of the service processor. It fills the response column of the rows that end in a
// program interruption, where no response is compared.
constexpr uint16_t kOk = 0x0000;

// No machine exists until a test calls make. Calling it again replaces the machine, which is how
// the tables of cases start each row without masks, events or held input from the row before.
class SclpTest : public ::testing::Test {
 protected:
  void make(std::vector<std::string> options, std::string machine_options = {}) {
    // The new rig is constructed while the old one still lives; the assignment then destroys the
    // old one.
    rig_ = std::make_unique<CssRig>(std::move(options), std::move(machine_options));
    ASSERT_TRUE(rig_->ok());
  }

  Sclp& sclp() { return *rig_->machine().machine().sclp(); }
  uint8_t* at(uint64_t address) { return rig_->at(address); }

  // Lays out an SCCB of `length` bytes with `body` after its header and calls SERVICE CALL.
  // Returns the harness's answer; the completion's parameter must be the SCCB's address.
  std::string call(uint32_t command, uint16_t length, std::vector<uint8_t> body = {},
                   uint64_t sccb = kSccbAt) {
    // The area behind the header starts as 0xFF, so a zero read there afterwards was written by
    // the command or came in with `body`. The six header bytes after the length, the response
    // among them, start as zero.
    std::fill_n(at(sccb), length, 0xFF);
    store_be<uint16_t>(at(sccb), length);
    std::fill_n(at(sccb + 2), 6, 0);
    std::ranges::copy(body, at(sccb + 8));
    const std::string answer =
        rig_->harness().execute(fmt::format("servc {:x} {:x}", sccb, command));
    // Only an accepted command leaves a completion. It is taken here so that the next call does
    // not get condition code 2; after another answer last_parameter_ keeps its earlier value.
    if (answer == "cc 0") {
      const std::optional<uint32_t> signal = sclp().take_service_signal();
      EXPECT_TRUE(signal.has_value());
      if (signal) {
        // An SCCB is aligned to eight bytes, so the low three bits of the parameter are free for
        // flags and are left out of the comparison.
        EXPECT_EQ(*signal & ~uint32_t{7}, sccb);
      }
      last_parameter_ = signal.value_or(0);
    }
    return answer;
  }

  uint16_t response(uint64_t sccb = kSccbAt) { return load_be<uint16_t>(at(sccb + 6)); }
  uint16_t be16(uint64_t address) { return load_be<uint16_t>(at(address)); }

  // A mask of four bytes for the guest: what it receives and what it sends.
  std::string set_masks(uint32_t receive, uint32_t send) {
    // Two bytes that stay zero, the mask length, then four masks of that length. The guest fills
    // the first two, receive and send; the service processor answers in the last two. The whole
    // block is 8 + 20 = 28 bytes.
    std::vector<uint8_t> body(4 + 16, 0);
    store_be<uint16_t>(&body[2], 4);
    store_be<uint32_t>(&body[4], receive);
    store_be<uint32_t>(&body[8], send);
    return call(kSclpWriteEventMask, 8 + body.size(), body);
  }

  std::unique_ptr<CssRig> rig_;
  uint32_t last_parameter_ = 0;
};

// The left half of a 64-bit mask, which holds types 1 to 32; a higher type would give 0. Type 0x1A
// is 26, so bit 64 - 26 = 38 becomes bit 6 and the result is 0x40.
constexpr uint32_t mask32(uint8_t type) { return static_cast<uint32_t>(event_mask_bit(type) >> 32); }

TEST_F(SclpTest, ReadInfoDescribesStorageProcessorsAndLoadParameter) {
  struct Case {
    const char* memory;
    const char* cpus;
    uint16_t increments;
  };
  // The rows vary storage and processors independently. With increments of one mebibyte, the
  // expected count equals the number in the -m option.
  for (const Case& c : {Case{"128M", "1", 128}, Case{"512M", "4", 512}, Case{"128M", "4", 128}}) {
    SCOPED_TRACE(fmt::format("-m {} -smp {}", c.memory, c.cpus));
    make({"-m", c.memory, "-smp", c.cpus}, ",loadparm=AB1");
    const uint16_t cpus = static_cast<uint16_t>(std::stoi(c.cpus));
    for (const uint32_t command : {kSclpReadScpInfo, kSclpReadScpInfoForced}) {
      ASSERT_EQ(call(command, 4096), "cc 0");
      EXPECT_EQ(response(), 0x0010);
      EXPECT_EQ(be16(kSccbAt + 8), c.increments);
      EXPECT_EQ(at(kSccbAt)[10], 1);  // mebibytes each
      // The same count is given twice, in two bytes at offset 8 and in eight bytes at offset 104,
      // and the two must agree.
      EXPECT_EQ(load_be<uint64_t>(at(kSccbAt + 104)), c.increments);
      EXPECT_EQ(be16(kSccbAt + 16), cpus);
      // The block itself says where its processor entries begin, so the test follows that offset.
      // Entries are 16 bytes, with the processor's address in byte 0 and its type in byte 14.
      const uint16_t entries = be16(kSccbAt + 18);
      // Processor addresses run from 0, so the highest is one less than the count: 3 for four
      // processors.
      EXPECT_EQ(be16(kSccbAt + 120), cpus - 1);
      for (uint16_t cpu = 0; cpu < cpus; ++cpu) {
        EXPECT_EQ(at(kSccbAt + entries + 16 * cpu)[0], cpu);
        EXPECT_EQ(at(kSccbAt + entries + 16 * cpu)[14], 0) << "a central processor";
      }
      // The load parameter AB1 in EBCDIC, padded to its eight bytes with blanks, 0x40.
      EXPECT_THAT(std::vector(at(kSccbAt + 24), at(kSccbAt + 32)),
                  ::testing::ElementsAre(0xC1, 0xC2, 0xF1, 0x40, 0x40, 0x40, 0x40, 0x40));
      // Read CPU info is offered, and no configuration change of processors, storage or paths.
      EXPECT_EQ(load_be<uint64_t>(at(kSccbAt + 48)), 0x0800000000000000u);
    }
    ASSERT_EQ(call(kSclpReadCpuInfo, 4096), "cc 0");
    EXPECT_EQ(response(), 0x0010);
    EXPECT_EQ(be16(kSccbAt + 8), cpus);
    EXPECT_EQ(be16(kSccbAt + 12), 0) << "none in standby";
    const uint16_t first = be16(kSccbAt + 10);
    // Only the last entry is looked at: its address is cpus - 1 when the list is complete and in
    // order.
    EXPECT_EQ(at(kSccbAt + first + 16 * (cpus - 1))[0], cpus - 1);
  }
}

TEST_F(SclpTest, FaultySccbsAndCommandsAreAnsweredAsTheArchitectureSays) {
  struct Case {
    const char* name;
    uint64_t sccb;
    uint16_t length;
    uint32_t command;
    std::string answer;
    uint16_t response;
  };
  // The first four rows are refused with a program interruption, the others complete with a
  // response code. 0xF00 + 0x200 is 0x1100, past the page's 0x1000. The machine has two processors
  // of 16 bytes each, so 128 + 16 and 16 + 16 leave room for one entry too few. The last row finds
  // nothing to read because no event has been posted.
  const Case cases[] = {
      {"misaligned", kSccbAt + 4, 4096, kSclpReadScpInfo, "program 0006", kOk},
      {"in the low core", 0x1000, 256, kSclpReadScpInfo, "program 0006", kOk},
      {"outside storage", 0x10000000, 256, kSclpReadScpInfo, "program 0005", kOk},
      {"header too short", kSccbAt, 6, kSclpReadScpInfo, "program 0006", kOk},
      {"across a page", kSccbAt + 0xF00, 0x200, kSclpReadScpInfo, "cc 0", 0x0100},
      {"too short for the info", kSccbAt, 64, kSclpReadScpInfo, "cc 0", 0x0300},
      {"too short for the processors", kSccbAt, 128 + 16, kSclpReadScpInfo, "cc 0", 0x0300},
      {"too short for the processor list", kSccbAt, 16 + 16, kSclpReadCpuInfo, "cc 0", 0x0300},
      {"unknown command", kSccbAt, 256, 0x00990001, "cc 0", 0x01F0},
      {"nothing to read", kSccbAt, 256, kSclpReadEventData, "cc 0", 0x60F0},
  };
  make({"-smp", "2"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Storage is touched only below 64 MiB. The row outside storage has 0x10000000, which is 256
    // MiB, so nothing is stored for it.
    if (c.sccb + 8 < 64 << 20) store_be<uint16_t>(at(c.sccb + 6), kOk);
    const uint16_t length = c.length;
    // These rows go straight to the harness, because call would first write its filler at the
    // address: outside storage in one row, over the low core in another. The row with the short
    // header can use call, which takes no signal when the answer is not cc 0.
    if (c.sccb >= 64 << 20 || (c.sccb & 7) != 0 || c.sccb < 0x2000) {
      if (c.sccb < 64 << 20) store_be<uint16_t>(at(c.sccb), length);
      EXPECT_EQ(rig_->harness().execute(fmt::format("servc {:x} {:x}", c.sccb, c.command)),
                c.answer);
      // A suppressed command must not announce a completion.
      EXPECT_FALSE(sclp().service_signal_pending());
      continue;
    }
    EXPECT_EQ(call(c.command, length, {}, c.sccb), c.answer);
    if (c.answer == "cc 0") {
      EXPECT_EQ(response(c.sccb), c.response);
    }
  }
}

TEST_F(SclpTest, ACommandWaitsUntilTheLastCompletionIsTaken) {
  make({});
  store_be<uint16_t>(at(kSccbAt), 4096);
  // Issued through the harness and not through call, which would take the completion and leave
  // nothing for the second command to wait for.
  EXPECT_EQ(rig_->harness().execute(fmt::format("servc {:x} {:x}", kSccbAt, kSclpReadScpInfo)),
            "cc 0");
  EXPECT_EQ(rig_->harness().execute(fmt::format("servc {:x} {:x}", kSccbAt, kSclpReadScpInfo)),
            "cc 2");
  // The code is kExternalServiceSignal and the parameter is kSccbAt, 0x10000, with the event bit
  // clear. Taking it once empties the signal, so the next line finds none and the command after
  // that is accepted.
  EXPECT_EQ(rig_->harness().execute("service-signal"), "ext 2401 00010000");
  EXPECT_EQ(rig_->harness().execute("service-signal"), "none");
  EXPECT_EQ(rig_->harness().execute(fmt::format("servc {:x} {:x}", kSccbAt, kSclpReadScpInfo)),
            "cc 0");
}

TEST_F(SclpTest, EventMasksNameWhatEachSideTakes) {
  make({});
  struct Case {
    uint16_t mask_length;
    uint16_t response;
  };
  // Lengths from 2 to 8 bytes are accepted here, while 0 and 9 are refused with
  // kSclpInvalidMaskLength.
  for (const Case c : {Case{4, 0x0020}, Case{8, 0x0020}, Case{2, 0x0020}, Case{0, 0x74F0},
                       Case{9, 0x74F0}}) {
    SCOPED_TRACE(c.mask_length);
    std::vector<uint8_t> body(4 + 4 * c.mask_length, 0);
    store_be<uint16_t>(&body[2], c.mask_length);
    // The leftmost bit of the first byte is type 1 whatever the mask's length.
    if (c.mask_length > 0) body[4] = 0x80;  // operator commands
    // With a mask length of 0 the body is only its 4 fixed bytes; four more of filler make the
    // block 16 bytes long.
    ASSERT_EQ(call(kSclpWriteEventMask, 8 + body.size() + (c.mask_length == 0 ? 4 : 0), body),
              "cc 0");
    ASSERT_EQ(response(), c.response);
    if (c.response != 0x0020) continue;
    // The masks begin at offset 12, and the third and fourth are the answer. For a length of 4
    // they lie at 20 to 23 and 24 to 27.
    std::vector<uint8_t> taken(at(kSccbAt + 12 + 2 * c.mask_length),
                               at(kSccbAt + 12 + 3 * c.mask_length));
    std::vector<uint8_t> given(at(kSccbAt + 12 + 3 * c.mask_length),
                               at(kSccbAt + 12 + 4 * c.mask_length));
    // It takes messages and terminal output; it gives operator commands, terminal input and the
    // request to shut down.
    const std::vector<uint8_t> all_taken = {0x40, 0x00, 0x00, 0x40, 0, 0, 0, 0};
    // The fourth byte covers types 25 to 32: 0x40 is type 26, the terminal, and 0x08 is type 29,
    // the shutdown request, together 0x48. A two-byte mask ends before them, so the expected bytes
    // are cut to the mask's length.
    const std::vector<uint8_t> all_given = {0x80, 0x00, 0x00, 0x48, 0, 0, 0, 0};
    EXPECT_EQ(taken, std::vector(all_taken.begin(), all_taken.begin() + c.mask_length));
    EXPECT_EQ(given, std::vector(all_given.begin(), all_given.begin() + c.mask_length));
    // The mask is held left-aligned in 64 bits, so the same value is expected for the lengths 2, 4
    // and 8.
    EXPECT_EQ(sclp().guest_receive_mask(), event_mask_bit(kEventOperatorCommand));
  }
  EXPECT_FALSE(sclp().signal_quiesce()) << "the guest did not ask for it";
}

// A message data block with one message text object per line, each already in EBCDIC.
std::vector<uint8_t> encoded_message_event(const std::vector<std::string>& lines) {
  // Each object starts with its own length, header included, and its type: 1 for this general
  // object, 4 for a text object below.
  std::vector<uint8_t> objects(48, 0);  // a general object the console ignores
  store_be<uint16_t>(&objects[0], 48);
  store_be<uint16_t>(&objects[2], 1);
  for (const std::string& line : lines) {
    std::vector<uint8_t> mto(10, 0);
    // The ten header bytes count too, so a line of 5 characters gives an object of 15 bytes and an
    // empty line one of 10.
    store_be<uint16_t>(&mto[0], 10 + line.size());
    store_be<uint16_t>(&mto[2], 4);
    mto.insert(mto.end(), line.begin(), line.end());
    objects.insert(objects.end(), mto.begin(), mto.end());
  }
  std::vector<uint8_t> event(6 + 12, 0);
  // The lengths nest. For one line of 5 characters the objects take 48 + 15 = 63 bytes, the
  // message block 12 + 63 = 75, and the event with its 6-byte header 81.
  store_be<uint16_t>(&event[0], event.size() + objects.size());
  event[2] = kEventMessage;
  store_be<uint16_t>(&event[6], 12 + objects.size());
  store_be<uint16_t>(&event[8], 1);
  std::ranges::copy(std::string_view("\xD4\xC4\xC2\x40"), event.begin() + 10);
  event.insert(event.end(), objects.begin(), objects.end());
  return event;
}

// Takes ASCII lines and encodes them character by character. An empty line still becomes a text
// object, which the console prints as a bare line feed.
std::vector<uint8_t> message_event(const std::vector<std::string>& lines) {
  std::vector<std::string> encoded;
  for (const std::string& line : lines) {
    std::string& text = encoded.emplace_back();
    for (const char c : line) text += static_cast<char>(ascii_to_ebcdic(c));
  }
  return encoded_message_event(encoded);
}

// Terminal output follows the 6-byte header as raw bytes, without the session byte that stands
// before the text in terminal input.
std::vector<uint8_t> terminal_event(std::string_view text) {
  std::vector<uint8_t> event(6, 0);
  store_be<uint16_t>(&event[0], 6 + text.size());
  event[2] = kEventVt220;
  event.insert(event.end(), text.begin(), text.end());
  return event;
}

TEST_F(SclpTest, OperatorCommandsEndAtEitherLineEndAndTakeBackTheErasedCharacter) {
  struct Case {
    const char* typed;
    std::vector<std::string> commands;
  };
  // The fourth literal is split because the e would otherwise be read as one more digit of the
  // \x7f escape. In the fifth row the third backspace finds the line already empty and does
  // nothing. In the last row each \r\n ends one line, not two, while two line feeds in a row do
  // end two, the second of them empty.
  const Case cases[] = {
      {"uname -m\n", {"uname -m"}},
      {"uname -m\r", {"uname -m"}},
      {"uname -m\r\n", {"uname -m"}},
      {"unamx\x7f" "e -m\r", {"uname -m"}},
      {"ls\b\b\bpwd\r", {"pwd"}},
      {"a\r\n\r\nb\n\n", {"a", "", "b", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    make({});
    ASSERT_EQ(set_masks(mask32(kEventOperatorCommand), 0), "cc 0");
    sclp().console_input(c.typed);
    std::vector<std::string> commands;
    for (int reads = 0; reads < 8 && sclp().service_signal_pending(); ++reads) {
      // Takes the attention that console_input raised, so that the signal call takes next is the
      // completion of its own read. The loop is bounded so that a signal that kept coming back
      // could not hang the test.
      sclp().take_service_signal();
      if (call(kSclpReadEventData, 4096) != "cc 0" || response() != 0x0020) break;
      // One read may return several events back to back. Each starts with its own length, and the
      // SCCB's length, rewritten by the read, marks where they end.
      for (uint64_t event = kSccbAt + 8; event < kSccbAt + be16(kSccbAt); event += be16(event)) {
        ASSERT_EQ(at(event + 2)[0], kEventOperatorCommand);
        // The text object's length, then its EBCDIC characters.
        commands.emplace_back(reinterpret_cast<const char*>(at(event + 22)), at(event + 20)[0] - 2);
      }
    }
    std::vector<std::string> expected;
    for (const std::string& command : c.commands) {
      std::string& text = expected.emplace_back();
      for (const char ch : command) text += static_cast<char>(ascii_to_ebcdic(ch));
    }
    EXPECT_EQ(commands, expected);
  }
}

// Reads events until none waits: the terminal's bytes after their session byte, and each operator
// command's text back in ASCII, in the order the guest is given them.
struct ReadInput {
  std::string terminal;
  std::vector<std::string> commands;
};

TEST_F(SclpTest, InputTypedBeforeTheGuestListensIsHandedOverWhenItDoes) {
  const uint32_t terminal = mask32(kEventVt220);
  const uint32_t commands = mask32(kEventOperatorCommand);
  struct Case {
    const char* name;
    uint32_t mask_while_typing;  // the guest's receive mask when the text is typed
    bool reset_before_mask;      // a reset between typing and the guest listening
    uint32_t mask_after;
    ReadInput while_typing;  // what the guest reads before it changes its mask
    ReadInput after;         // and after
  };
  // Typed text goes to both consoles, so ls and a return are due once as terminal bytes and once
  // as a command. What the mask lets through is read at once; the other copy is held until a later
  // mask asks for it. In the fourth row the command stays held and must not show up.
  const Case cases[] = {
      {"before any mask", 0, false, terminal | commands, {}, {"ls\r", {"ls"}}},
      {"terminal masked", commands, false, terminal | commands, {"", {"ls"}}, {"ls\r", {}}},
      {"line mode masked", terminal, false, terminal | commands, {"ls\r", {}}, {"", {"ls"}}},
      {"only the terminal asked for", 0, false, terminal, {}, {"ls\r", {}}},
      {"across a reset", 0, true, terminal | commands, {}, {"ls\r", {"ls"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make({});
    auto read_all = [&] {
      ReadInput got;
      // Input typed while the guest listens raises a signal of its own. Input released by a new
      // mask is announced in that command's completion, which call has already taken, so the bit
      // in last_parameter_ has to be looked at as well.
      bool more = sclp().take_service_signal().has_value() ||
                  (last_parameter_ & kServiceSignalEventPending) != 0;
      for (; more; more = (last_parameter_ & kServiceSignalEventPending) != 0) {
        if (call(kSclpReadEventData, 4096) != "cc 0" || response() != 0x0020) break;
        for (uint64_t event = kSccbAt + 8; event < kSccbAt + be16(kSccbAt); event += be16(event)) {
          if (at(event + 2)[0] == kEventVt220) {
            EXPECT_EQ(at(event + 6)[0], 0x00) << "session data";
            // The event's length covers the 6-byte header and the session byte, so 7 comes off to
            // leave the typed bytes.
            got.terminal.append(reinterpret_cast<const char*>(at(event + 7)), be16(event) - 7);
          } else {
            EXPECT_EQ(at(event + 2)[0], kEventOperatorCommand);
            std::string& text = got.commands.emplace_back();
            // Starts at 2 to skip the length byte and the key byte, so the first character is read
            // from event + 22.
            for (uint8_t i = 2; i < at(event + 20)[0]; ++i) {
              text += ebcdic037_to_ascii[at(event + 20 + i)[0]];
            }
          }
        }
      }
      return got;
    };
    ASSERT_EQ(set_masks(c.mask_while_typing, 0), "cc 0");
    // The line arrives in two pieces, so the operator command has to be put together across calls.
    sclp().console_input("l");
    sclp().console_input("s\r");
    const ReadInput first = read_all();
    EXPECT_EQ(first.terminal, c.while_typing.terminal);
    EXPECT_EQ(first.commands, c.while_typing.commands);
    if (c.reset_before_mask) {
      EngineError error;
      // The reset drops the guest's masks but not the held input, which the next mask must still
      // release.
      ASSERT_TRUE(rig_->machine().reset(error));
    }
    ASSERT_EQ(set_masks(c.mask_after, 0), "cc 0");
    EXPECT_EQ(sclp().guest_receive_mask() >> 32, c.mask_after);
    if (!c.after.terminal.empty() || !c.after.commands.empty()) {
      EXPECT_NE(last_parameter_ & kServiceSignalEventPending, 0u) << "the mask's completion tells";
    }
    const ReadInput then = read_all();
    EXPECT_EQ(then.terminal, c.after.terminal);
    EXPECT_EQ(then.commands, c.after.commands);
  }
}

TEST_F(SclpTest, TypingAheadKeepsTheOldestInputUpToItsBoundAndSaysSo) {
  make({});
  const std::string typed = [] {
    std::string text;
    for (int line = 0; text.size() < 6000; ++line) text += fmt::format("echo {}\r", line);
    return text;
  }();
  ::testing::internal::CaptureStderr();
  // Pieces of 100 bytes do not divide the bound of 4096 evenly: the piece that starts at 4000 is
  // kept for its first 96 bytes only.
  for (size_t at = 0; at < typed.size(); at += 100) sclp().console_input(typed.substr(at, 100));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::HasSubstr("level=WARN"));
  EXPECT_THAT(log, ::testing::HasSubstr("terminal console: the guest does not take input yet"));
  EXPECT_THAT(log, ::testing::HasSubstr("line-mode console: the guest does not take input yet"));
  // Looks for a second occurrence after the first; npos means the warning came once although
  // several pieces were dropped.
  EXPECT_EQ(log.find("terminal console", log.find("terminal console") + 1), std::string::npos)
      << "once, not at every keystroke:\n"
      << log;

  ASSERT_EQ(set_masks(mask32(kEventVt220), 0), "cc 0");
  std::string got;
  // A block of 4096 bytes has room for at most 4096 - 8 - 6 - 1 = 4081 typed bytes, so the 4096
  // held ones need at least two reads. Only the terminal is unmasked, and the first event of each
  // block is the one examined.
  for (bool more = true; more; more = (last_parameter_ & kServiceSignalEventPending) != 0) {
    ASSERT_EQ(call(kSclpReadEventData, 4096), "cc 0");
    if (response() != 0x0020) break;
    ASSERT_EQ(at(kSccbAt + 8 + 2)[0], kEventVt220);
    got.append(reinterpret_cast<const char*>(at(kSccbAt + 8 + 7)), be16(kSccbAt + 8) - 7);
  }
  EXPECT_EQ(got, typed.substr(0, 4096));
}

TEST_F(SclpTest, UnreadOperatorCommandsKeepTheOldestUpToABoundAndSaySoOncePerFill) {
  struct Case {
    const char* name;
    int lines;            // typed while the guest listens but does not read
    bool read_then_again; // the guest reads all, then as many lines are typed again
    bool all_kept;
    size_t warnings;
  };
  const Case cases[] = {
      {"within the bound", 1000, false, true, 0},
      {"beyond the bound", 10000, false, false, 1},
      {"full again after the guest read", 10000, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make({});
    ASSERT_EQ(set_masks(mask32(kEventOperatorCommand), 0), "cc 0");
    auto type = [&] {
      for (int line = 0; line < c.lines; ++line) sclp().console_input(fmt::format("echo {}\r", line));
    };
    auto read_all = [&] {
      std::vector<std::string> commands;
      size_t bytes = 0;
      while (true) {
        // Nothing is said when no signal is pending; the loop ends on the response for no events,
        // not on the signal.
        sclp().take_service_signal();
        if (call(kSclpReadEventData, 4096) != "cc 0" || response() != 0x0020) break;
        for (uint64_t event = kSccbAt + 8; event < kSccbAt + be16(kSccbAt); event += be16(event)) {
          bytes += be16(event);
          std::string& text = commands.emplace_back();
          for (uint8_t i = 2; i < at(event + 20)[0]; ++i) text += ebcdic037_to_ascii[at(event + 20 + i)[0]];
        }
      }
      return std::pair{commands, bytes};
    };
    ::testing::internal::CaptureStderr();
    type();
    if (c.read_then_again) {
      // What the first round held is thrown away. The second round numbers its lines from 0 again,
      // so the checks below apply to it unchanged.
      read_all();
      type();
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto [commands, bytes] = read_all();
    if (c.all_kept) {
      EXPECT_EQ(commands.size(), static_cast<size_t>(c.lines));
    } else {
      // Some lines must be missing, yet the bytes kept must lie above 32 KiB and not above 64 KiB,
      // so a bound that is far too small fails as well.
      EXPECT_LT(commands.size(), static_cast<size_t>(c.lines));
      EXPECT_LE(bytes, size_t{64} << 10) << "bounded as unread terminal input is";
      EXPECT_GT(bytes, size_t{32} << 10) << "of the same order";
    }
    for (size_t i = 0; i < commands.size(); ++i) {
      ASSERT_EQ(commands[i], fmt::format("echo {}", i)) << "the oldest are kept, in order";
    }
    size_t warnings = 0;
    // Counts this message alone. Its wording differs from the warning for input typed before the
    // guest listens, which does not belong here.
    for (size_t at = log.find("line-mode console: the guest has left"); at != std::string::npos;
         at = log.find("line-mode console: the guest has left", at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings) << log;
    if (c.warnings > 0) {
      EXPECT_THAT(log, ::testing::HasSubstr("level=WARN"));
    }
  }
}

// Adds a client on the console's socket. The members of this class are destroyed before rig_,
// which belongs to the base, so the client disconnects while the machine still exists.
class SclpConsoleTest : public SclpTest {
 protected:
  void SetUp() override {
    // The engine is the server and does not wait for a client, so make returns and the test can
    // connect afterwards from the same thread.
    make({"-chardev", "socket,id=con,path=" + socket_ + ",server=on,wait=off", "-device",
          "sclpconsole,chardev=con"});
    client_ = Must(DialUnix({}, socket_));
    for (int i = 0; i < 5; ++i) main_loop_wait(2'000'000);  // the engine takes the client
  }

  // Polls without blocking and turns the main loop between tries, because the engine can only send
  // while the loop runs. It gives up after 2000 turns with whatever came, and may return more than
  // `length` when surplus bytes arrive in the same piece, which the comparisons then catch.
  std::string receive(size_t length) {
    std::string received;
    std::array<char, 4096> buffer;
    for (int turns = 0; received.size() < length && turns < 2000; ++turns) {
      const ssize_t got = recv(client_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got > 0) received.append(buffer.data(), static_cast<size_t>(got));
      main_loop_wait(1'000'000);
    }
    return received;
  }

  test::TempDir dir_;
  // Its initializer uses dir_, which must therefore be declared before it.
  const std::string socket_ = dir_.Path("console");
  UniqueFd client_;
};

TEST_F(SclpConsoleTest, LineModeOutputKeepsTheGuestsPunctuation) {
  ASSERT_EQ(set_masks(0, mask32(kEventMessage)), "cc 0");
  // A kernel line as the guest encodes it, brackets and all, then bytes with no ASCII form.
  const std::vector<uint8_t> body = encoded_message_event(
      {"\x4A\x40\xF0\x4B\xF1\x5A\x40\x83\x97\xA4\x7A\x40\xF1\x6B\x40\x4D\x81\x7E\x82"
       "\x5D\x40\x4F\x5F\xBB\x7F\x7D\x61\x6C",
       "\xB0\xBA\x15"});
  ASSERT_EQ(call(kSclpWriteEventData, 8 + body.size(), body), "cc 0");
  EXPECT_EQ(response(), 0x0020);
  // By position, 0x4A comes out as the opening bracket, 0x5A as the closing one and 0x4F as the
  // exclamation mark, which code page 037 has at 0x5A instead. Each of the three bytes in the
  // second line turns into a question mark, so 0x15 does not break the line.
  const std::string expected = "[ 0.1] cpu: 1, (a=b) !^|\"'/%\n???\n";
  EXPECT_EQ(receive(expected.size()), expected);
}

TEST_F(SclpConsoleTest, LineModeAndTerminalOutputReachTheChardev) {
  ASSERT_EQ(set_masks(0, mask32(kEventMessage) | mask32(kEventVt220)), "cc 0");
  std::vector<uint8_t> body = terminal_event("login: \r\n");
  const std::vector<uint8_t> lines = message_event({"Linux version 6.1", "", "done."});
  // Two events in one SCCB are written in order. Terminal bytes pass unchanged, while each message
  // line gets a line feed added.
  body.insert(body.end(), lines.begin(), lines.end());
  ASSERT_EQ(call(kSclpWriteEventData, 8 + body.size(), body), "cc 0");
  EXPECT_EQ(response(), 0x0020);
  EXPECT_EQ(at(kSccbAt + 8 + 3)[0] & 0x80, 0x80) << "the buffer is marked processed";
  const std::string expected = "login: \r\nLinux version 6.1\n\ndone.\n";
  EXPECT_EQ(receive(expected.size()), expected);

  // A buffer whose length runs past the SCCB, or of a type it does not take, is refused.
  std::vector<uint8_t> broken = terminal_event("x");
  // The event claims 100 bytes in a block of 8 + 7 = 15.
  store_be<uint16_t>(&broken[0], 100);
  ASSERT_EQ(call(kSclpWriteEventData, 8 + broken.size(), broken), "cc 0");
  EXPECT_EQ(response(), 0x73F0);
  std::vector<uint8_t> command = terminal_event("x");
  command[2] = kEventOperatorCommand;
  ASSERT_EQ(call(kSclpWriteEventData, 8 + command.size(), command), "cc 0");
  EXPECT_EQ(response(), 0x40F0);
}

// What the guest wrote before a reset or a re-IPL was handed over already: the reset must not take
// it back, even when a client that reads slowly has left much of it waiting in the engine.
TEST_F(SclpConsoleTest, OutputWrittenBeforeAResetReachesTheClientWhole) {
  ASSERT_EQ(set_masks(0, mask32(kEventMessage) | mask32(kEventVt220)), "cc 0");
  std::string written;
  // More than the socket holds, so that the rest waits in the engine while nobody reads.
  for (int piece = 0; written.size() < (512 << 10); ++piece) {
    const std::string text = fmt::format("{:06} {}\r\n", piece, std::string(4000, 'a' + piece % 26));
    const std::vector<uint8_t> body = terminal_event(text);
    ASSERT_EQ(call(kSclpWriteEventData, 8 + body.size(), body), "cc 0");
    ASSERT_EQ(response(), 0x0020);
    written += text;
  }
  const std::vector<uint8_t> last = message_event({"reboot. Restarting system"});
  ASSERT_EQ(call(kSclpWriteEventData, 8 + last.size(), last), "cc 0");
  written += "reboot. Restarting system\n";
  EngineError error;
  ASSERT_TRUE(rig_->machine().reset(error)) << error.message();
  // The guest after the reset writes again.
  ASSERT_EQ(set_masks(0, mask32(kEventVt220)), "cc 0");
  const std::vector<uint8_t> again = terminal_event("KASLR disabled\r\n");
  ASSERT_EQ(call(kSclpWriteEventData, 8 + again.size(), again), "cc 0");
  written += "KASLR disabled\r\n";
  // The first time the client reads; receive turns the main loop, which lets the waiting output
  // drain.
  const std::string received = receive(written.size());
  ASSERT_EQ(received.size(), written.size());
  // Compared as a bool, so a failure prints the offset of the first difference and not half a
  // megabyte of text.
  EXPECT_TRUE(received == written) << "the output differs from the first byte at "
                                   << std::ranges::mismatch(received, written).in1 - received.begin();
}

TEST_F(SclpConsoleTest, InputBecomesTerminalAndOperatorEventsAndQuiesceIsOffered) {
  const uint32_t wanted =
      mask32(kEventVt220) | mask32(kEventOperatorCommand) | mask32(kEventSignalQuiesce);
  ASSERT_EQ(set_masks(wanted, 0), "cc 0");
  Must(WriteAll({}, client_.get(), "uname -m\n"));
  const std::optional<uint32_t> attention = rig_->harness().wait_service_signal(kIoPatienceNs);
  ASSERT_TRUE(attention.has_value());
  // An attention belongs to no command, so its parameter carries the event bit without an SCCB
  // address.
  EXPECT_EQ(*attention, kServiceSignalEventPending);
  for (int i = 0; i < 5; ++i) main_loop_wait(1'000'000);
  sclp().take_service_signal();

  ASSERT_EQ(call(kSclpReadEventData, 4096), "cc 0");
  EXPECT_EQ(response(), 0x0020);
  const uint16_t total = be16(kSccbAt);
  // The terminal gets the bytes as typed, behind the byte that marks them as session data: the
  // guest's driver takes a first byte of another value for the session's state and drops them.
  EXPECT_EQ(be16(kSccbAt + 8), 6 + 1 + 9);
  EXPECT_EQ(at(kSccbAt + 10)[0], kEventVt220);
  EXPECT_EQ(at(kSccbAt + 14)[0], 0x00);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kSccbAt + 15)), 9), "uname -m\n");
  // The line-mode console gets the line in EBCDIC inside the nested vectors of a text command.
  const uint64_t command = kSccbAt + 8 + 16;
  EXPECT_EQ(at(command + 2)[0], kEventOperatorCommand);
  // The terminal event takes 16 bytes behind the 8-byte header, so the command event starts at
  // offset 24 and ends the block.
  EXPECT_EQ(total, 8 + 16 + be16(command));
  EXPECT_EQ(be16(command + 8), 0x1310);
  EXPECT_EQ(be16(command + 12), 0x1212);
  EXPECT_EQ(be16(command + 16), 0x1320);
  EXPECT_EQ(at(command + 19)[0], 0x31);
  // The line feed ends the command and is not part of it: 8 characters are left of the 9 bytes
  // typed.
  EXPECT_EQ(at(command + 20)[0], 2 + 8);
  EXPECT_EQ(at(command + 21)[0], 0x30);
  EXPECT_THAT(std::vector(at(command + 22), at(command + 30)),
              ::testing::ElementsAre(0xA4, 0x95, 0x81, 0x94, 0x85, 0x40, 0x60, 0x94));
  EXPECT_EQ(last_parameter_ & kServiceSignalEventPending, 0u) << "nothing more to read";

  // A small SCCB takes terminal input in pieces.
  Must(WriteAll({}, client_.get(), "abcdefghij"));
  ASSERT_TRUE(rig_->harness().wait_service_signal(kIoPatienceNs).has_value());
  // 15 bytes hold the headers and the session byte but no input. The refusal consumes nothing, as
  // the next read still starts with a.
  ASSERT_EQ(call(kSclpReadEventData, 8 + 6 + 1), "cc 0");
  EXPECT_EQ(response(), 0x0300) << "no room for a typed byte";
  ASSERT_EQ(call(kSclpReadEventData, 8 + 6 + 1 + 4), "cc 0");
  EXPECT_EQ(be16(kSccbAt + 8), 6 + 1 + 4);
  EXPECT_EQ(at(kSccbAt + 14)[0], 0x00);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kSccbAt + 15)), 4), "abcd");
  EXPECT_NE(last_parameter_ & kServiceSignalEventPending, 0u) << "more waits";
  // The rest comes as a new event with a session byte of its own. No operator command joins it,
  // because the typed text has no line end yet.
  ASSERT_EQ(call(kSclpReadEventData, 4096), "cc 0");
  EXPECT_EQ(at(kSccbAt + 14)[0], 0x00);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kSccbAt + 15)), 6), "efghij");

  // system_powerdown asks the machine, which asks the guest.
  EXPECT_TRUE(rig_->machine().machine().request_guest_shutdown());
  EXPECT_EQ(sclp().take_service_signal(), kServiceSignalEventPending);
  ASSERT_EQ(call(kSclpReadEventData, 4096), "cc 0");
  // The 6-byte header and three bytes of data.
  EXPECT_EQ(be16(kSccbAt + 8), 9);
  EXPECT_EQ(at(kSccbAt + 10)[0], kEventSignalQuiesce);

  // A reset forgets the guest's wishes.
  EngineError error;
  ASSERT_TRUE(rig_->machine().reset(error));
  // With its receive mask gone the guest could not hear the request, so it is refused and not
  // queued.
  EXPECT_FALSE(rig_->machine().machine().request_guest_shutdown());
}

}  // namespace
}  // namespace tormel::engine::s390x
