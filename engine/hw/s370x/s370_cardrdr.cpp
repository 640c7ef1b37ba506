/*
 * Turns text from a character device into cards to be read, and punched cards into lines of text.
 * Received bytes gather in a line, finished lines queue in the hopper, and read commands take
 * cards from its front. Closing the connection marks the end of the deck; that mark, the eof
 * option and the hopper together decide whether a read gives data, end of file or intervention
 * required.
 */
#include "engine/hw/s370x/s370_cardrdr.h"

#include <utility>

#include "engine/hw/s370x/ebcdic.h"

namespace tormel::engine::s370x {
namespace {

constexpr size_t kCardColumns = 80;

// The remaining bits of a command choose a stacker or a feed, which make no difference here.
bool is_write(uint8_t command) { return (command & 0x07) == 0x01; }
// Bit 0x10 is part of the test: 0x42 & 0x17 is 0x02, a read, but 0x12 keeps its 0x10 and is
// rejected.
bool is_read(uint8_t command) { return (command & 0x17) == 0x02; }
bool is_control(uint8_t command) { return (command & 0x07) == 0x03; }

}  // namespace

const TypeInfo S370Reader::kType{.name = "s370-reader",
                                 .parent = &S370CharacterDevice::kType,
                                 .class_init = &class_init,
                                 .instance_init = &instance_of<S370Reader>};

void S370Reader::class_init(ObjectClass& klass) {
  klass.description = "System/370 card reader (3505, 2540R)";
  klass.add_field("eof", &S370Reader::eof_, "present unit exception at the end of a deck");
}

bool S370Reader::realize(EngineError& error) {
  if (!S370CharacterDevice::realize(error)) return false;
  chardev_.set_handlers([this](std::string_view text) { receive(text); },
                        [this](CharEvent event) {
                          if (event == CharEvent::kClosed) end_deck();
                        });
  return true;
}

int S370Reader::run_command(uint8_t command, S370ChannelProgram& program) {
  if (is_read(command)) return read_card(program);
  return is_control(command) ? kDeviceEnd : unit_check(kSenseCommandReject);
}

uint8_t S370Reader::idle_sense() const { return hopper_.empty() ? kSenseInterventionRequired : 0; }

uint8_t S370Reader::read_card(S370ChannelProgram& program) {
  if (hopper_.empty()) {
    // The read that reports the end uses up the mark, so the next one on an empty hopper asks for
    // intervention.
    if (eof_ && std::exchange(end_of_deck_, false)) return kUnitException | kDeviceEnd;
    ran_empty_ = true;
    return unit_check(kSenseInterventionRequired);
  }
  std::string card = std::move(hopper_.front());
  hopper_.pop_front();
  card.resize(kCardColumns, ' ');
  program.write_storage(to_ebcdic(card));
  return kDeviceEnd;
}

void S370Reader::receive(std::string_view text) {
  for (const char c : text) {
    // Columns past 80 are dropped until the newline, so an overlong line stays one card.
    if (c == '\n') {
      push_card();
    } else if (c != '\r' && line_.size() < kCardColumns) {
      line_ += c == '\t' ? ' ' : c;
    }
  }
}

void S370Reader::push_card() {
  hopper_.push_back(std::exchange(line_, {}));
  end_of_deck_ = false;
  ran_empty_ = false;
  // Only the change from empty to one card is announced; cards behind an unread one post nothing.
  if (hopper_.size() == 1) post_status(kDeviceEnd);
}

void S370Reader::end_deck() {
  // A last line without a newline still counts as a card. It goes first because push_card clears
  // the end mark.
  if (!line_.empty()) push_card();
  end_of_deck_ = true;
  // A guest that has outrun the sender waits for device end, and would never see the end of file.
  if (std::exchange(ran_empty_, false) && eof_) post_status(kDeviceEnd);
}

const TypeInfo S370Punch::kType{
    .name = "s370-punch",
    .parent = &S370CharacterDevice::kType,
    .class_init =
        [](ObjectClass& klass) { klass.description = "System/370 card punch (3525, 2540P)"; },
    .instance_init = &instance_of<S370Punch>};

int S370Punch::run_command(uint8_t command, S370ChannelProgram& program) {
  if (is_write(command)) return put_out(fetch_line(program, kCardColumns) + "\n");
  return is_control(command) ? kDeviceEnd : unit_check(kSenseCommandReject);
}

}  // namespace tormel::engine::s370x
