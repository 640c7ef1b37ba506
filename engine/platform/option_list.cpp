/*
 * Parses comma-separated options and splits command lines into words. Options are first cut at
 * single commas, then each item at its first "="; the owner takes the keys it knows and finally
 * checks that none is left.
 */
#include "engine/platform/option_list.h"

#include <utility>

namespace tormel::engine {
namespace {

std::vector<std::string> split_items(std::string_view text) {
  // Starts with one empty item, so back() is always valid and an empty text yields one empty item.
  std::vector<std::string> items(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') {
      items.back() += text[i];
    } else if (text.substr(i).starts_with(",,")) {
      // Skips the second comma of the pair. Pairs are taken from the left, so ",,," is a literal
      // comma and then a separator.
      items.back() += text[++i];
    } else {
      items.emplace_back();
    }
  }
  return items;
}

}  // namespace

bool OptionList::parse(std::string_view text, std::string_view implied_key, EngineError& error) {
  items_.clear();
  for (const std::string& item : split_items(text)) {
    const size_t equals = item.find('=');
    // Only the first item may leave out its key; items_ is still empty just then.
    if (equals == std::string::npos && items_.empty() && !implied_key.empty()) {
      items_.push_back({std::string(implied_key), item});
    } else if (equals == std::string::npos || equals == 0) {
      return error.set("expected key=value, not '{}'", item);
    } else {
      // Later "=" signs stay in the value: "helper=/h --vlan=3" gives "/h --vlan=3".
      items_.push_back({item.substr(0, equals), item.substr(equals + 1)});
    }
  }
  return true;
}

std::optional<std::string> OptionList::take(std::string_view key) {
  std::optional<std::string> value;
  for (const Item& item : items_) {
    if (item.key == key) value = item.value;
  }
  std::erase_if(items_, [&](const Item& item) { return item.key == key; });
  return value;
}

bool OptionList::check_all_taken(EngineError& error) const {
  return items_.empty() || error.set("invalid parameter '{}'", items_.front().key);
}

bool split_command_words(std::string_view text, std::vector<std::string>& words,
                         EngineError& error) {
  words.clear();
  bool quoted = false;
  bool in_word = false;
  for (const char c : text) {
    if (c == ' ' && !quoted) {
      in_word = false;
      continue;
    }
    // A quote starts a word too, so '' yields an empty word and does not vanish.
    if (!std::exchange(in_word, true)) words.emplace_back();
    if (c == '\'') {
      quoted = !quoted;
    } else {
      words.back() += c;
    }
  }
  if (quoted) return error.set("has a quote that is not closed");
  return !words.empty() || error.set("names no program");
}

}  // namespace tormel::engine
