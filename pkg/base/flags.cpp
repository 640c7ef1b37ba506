#include "pkg/base/flags.h"

#include <cstdlib>

#include "pkg/base/text.h"

namespace tormel {
namespace {

std::optional<bool> ParseBool(std::string_view text) {
  std::string word = ToLower(text);
  if (word == "true" || word == "t" || word == "1") return true;
  if (word == "false" || word == "f" || word == "0") return false;
  return std::nullopt;
}

template <class T, class Parser>
auto Setter(T* variable, Parser parse) {
  return [=](const std::string& text) {
    std::optional<T> value = parse(text);
    if (value) *variable = *value;
    return value.has_value();
  };
}

}  // namespace

void Flags::Add(std::string name, bool* variable, std::string help) {
  flags_[name] = {"", *variable ? "true" : "", help, Setter(variable, ParseBool)};
}

void Flags::Add(std::string name, std::string* variable, std::string help) {
  flags_[name] = {"string", variable->empty() ? "" : Quote(*variable), help,
                  Setter(variable, std::identity())};
}

void Flags::Add(std::string name, int64_t* variable, std::string help) {
  flags_[name] = {"int", *variable ? std::to_string(*variable) : "", help,
                  Setter(variable, [](std::string_view text) { return ParseInt<int64_t>(text); })};
}

void Flags::Add(std::string name, Duration* variable, std::string help) {
  flags_[name] = {"duration", variable->count() ? FormatDuration(*variable) : "", help,
                  Setter(variable, ParseDuration)};
}

Result<std::vector<std::string>> Flags::Parse(std::vector<std::string> words) const {
  auto next = words.begin();
  while (next != words.end() && next->size() > 1 && next->starts_with('-')) {
    const std::string& word = *next++;
    if (word == "--") break;
    std::string name = word.substr(word.starts_with("--") ? 2 : 1);
    std::optional<std::string> value;
    if (size_t equals = name.find('='); equals != name.npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }

    auto found = flags_.find(name);
    if (found == flags_.end()) {
      if (name == "h" || name == "help") return ErrHelpRequested;
      return Errorf("flag provided but not defined: -{}", name);
    }
    const Flag& flag = found->second;
    if (!value && flag.type.empty()) value = "true";
    if (!value && next == words.end()) return Errorf("flag needs an argument: -{}", name);
    if (!value) value = *next++;
    if (!flag.set(*value)) return Errorf("invalid value {} for flag -{}", Quote(*value), name);
  }
  words.erase(words.begin(), next);
  return words;
}

void Flags::ParseOrExit(int argc, char** argv) const {
  auto rest = Parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (rest.ok() && rest->empty()) return;
  if (rest.ok()) rest = Errorf("unexpected argument {}", Quote(rest->front()));
  const bool help = rest.Is(ErrHelpRequested);
  if (!help) fmt::print(stderr, "{}\n", rest.error());
  fmt::print(stderr, "{}", Usage());
  std::exit(help ? 0 : 2);
}

std::string Flags::Usage() const {
  std::string text = fmt::format("Usage of {}:\n", program_);
  for (const auto& [name, flag] : flags_) {
    text += fmt::format("  -{}{}{}\n    \t{}", name, flag.type.empty() ? "" : " ", flag.type,
                        flag.help);
    if (!flag.default_text.empty()) text += fmt::format(" (default {})", flag.default_text);
    text += '\n';
  }
  return text;
}

}  // namespace tormel
