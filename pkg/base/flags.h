#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pkg/base/duration.h"
#include "pkg/base/result.h"

namespace tormel {

inline constexpr ErrorClass ErrHelpRequested{"help requested"};

// A program's command line: `-name value`, `-name=value`, with one hyphen or two; a boolean flag
// alone means true. Flags end at the first other word or at "--".
class Flags {
 public:
  explicit Flags(std::string program) : program_(std::move(program)) {}

  // The variable's present value is the default; it must outlive the parsing.
  void Add(std::string name, bool* variable, std::string help);
  void Add(std::string name, std::string* variable, std::string help);
  void Add(std::string name, int64_t* variable, std::string help);
  void Add(std::string name, Duration* variable, std::string help);

  // Sets the variables and returns the words after the flags; -h gives ErrHelpRequested.
  Result<std::vector<std::string>> Parse(std::vector<std::string> words) const;

  // For a program that takes only flags. Prints the usage and exits with 0 for -h and with 2 for a
  // mistake, which any other word is: `-allow false` must not pass for `-allow`.
  void ParseOrExit(int argc, char** argv) const;

  std::string Usage() const;

 private:
  struct Flag {
    std::string type;          // Empty for a boolean flag.
    std::string default_text;  // Empty when the default is not worth showing.
    std::string help;
    std::function<bool(const std::string&)> set;
  };

  std::string program_;
  std::map<std::string, Flag> flags_;
};

}  // namespace tormel
