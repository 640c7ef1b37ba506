#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/error.h"

namespace tormel::engine {

// The value of a command-line option: "key=value" items separated by commas, in which ",," stands
// for one literal comma.
class OptionList {
 public:
  struct Item {
    std::string key;
    std::string value;
  };

  // A first item without "=" is the value of `implied_key`, as the type is in "socket,id=a".
  bool parse(std::string_view text, std::string_view implied_key, EngineError& error);

  // Removes every item with that key and returns the value of the last.
  std::optional<std::string> take(std::string_view key);

  // Fails when an item has not been taken.
  bool check_all_taken(EngineError& error) const;

  const std::vector<Item>& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

// Splits a command into words at blanks; single quotes keep a stretch together. No other character
// is special, and no shell is ever involved.
bool split_command_words(std::string_view text, std::vector<std::string>& words,
                         EngineError& error);

}  // namespace tormel::engine
