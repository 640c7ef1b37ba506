#pragma once

#include <deque>
#include <string>

#include "engine/hw/s370x/character_device.h"

namespace tormel::engine::s370x {

// A card reader fed with text: a line is a card, and a connection a deck.
class S370Reader : public S370CharacterDevice {
 public:
  static const TypeInfo kType;

  S370Reader() : S370CharacterDevice(kType) {}

  bool realize(EngineError& error) override;
  // The cards stay, so that a deck can be loaded by resetting the machine.
  void halt() override { clear_sense(); }

 private:
  static void class_init(ObjectClass& klass);

  int run_command(uint8_t command, S370ChannelProgram& program) override;
  uint8_t idle_sense() const override;
  uint8_t read_card(S370ChannelProgram& program);

  void receive(std::string_view text);
  void push_card();
  void end_deck();

  bool eof_ = true;
  std::deque<std::string> hopper_;  // the cards' text, not yet padded
  std::string line_;
  bool end_of_deck_ = false;
  bool ran_empty_ = false;  // a read has found no card since the last one arrived
};

// A card punch that writes a line of text for each card.
class S370Punch : public S370CharacterDevice {
 public:
  static const TypeInfo kType;

  S370Punch() : S370CharacterDevice(kType) {}

 private:
  int run_command(uint8_t command, S370ChannelProgram& program) override;
};

}  // namespace tormel::engine::s370x
