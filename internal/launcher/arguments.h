#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace tormel::launcher {

// The comma-separated value of one engine option: "socket,id=bdncon0,path=/run/a,,b". The commas
// of every value are doubled, so that no path or name can add a property of its own.
class OptionList {
 public:
  OptionList() = default;
  // `head` is the leading part that has no key: a type name or an address.
  explicit OptionList(std::string_view head);

  OptionList& Set(std::string_view key, const auto& value) {
    return Add(fmt::format("{}={}", key, value));
  }
  OptionList& SetIfAny(std::string_view key, const auto& value) {
    return value.empty() ? *this : Set(key, value);
  }
  OptionList& SetIfNonZero(std::string_view key, uint64_t value) {
    return value == 0 ? *this : Set(key, value);
  }
  // For parts that are already in the engine's syntax.
  OptionList& AddVerbatim(std::string_view part);

  const std::string& text() const { return text_; }

 private:
  OptionList& Add(std::string_view part);

  std::string text_;
};

// An argument list being built.
class Arguments {
 public:
  explicit Arguments(std::string program) : list_{std::move(program)} {}

  void Add(std::string_view flag) { list_.emplace_back(flag); }
  void Add(std::string_view option, std::string_view value);
  void Add(std::string_view option, const OptionList& value) { Add(option, value.text()); }
  void AddIfAny(std::string_view option, std::string_view value);

  std::vector<std::string> Take() && { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

}  // namespace tormel::launcher
