#include "internal/cloudinit/yaml_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "pkg/base/text.h"

namespace tormel::cloudinit {
namespace {

constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;
constexpr char32_t kByteOrderMark = 0xfeff;

// In lower case.
constexpr std::string_view kKeywords[] = {"y",     "n",  "yes", "no",  "true",
                                          "false", "on", "off", "null"};
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kNameCharacters = "abcdefghijklmnopqrstuvwxyz0123456789._-";
// Enough to write a number in any base, or a date.
constexpr std::string_view kNumberCharacters = "0123456789abcdefox._-";

bool IsControl(char32_t code) { return code < 0x20 || (code >= 0x7f && code <= 0x9f); }

bool NeedsUnicodeEscape(const Rune& rune) {
  return !rune.valid || rune.code == kLineSeparator || rune.code == kParagraphSeparator ||
         rune.code == kByteOrderMark || rune.code == 0xfffe || rune.code == 0xffff;
}

// Readers refuse an implicit key longer than this: a longer one is written after "? ".
constexpr size_t kMaxImplicitKey = 1024;

std::string Escaped(const Rune& rune, std::string_view bytes) {
  const uint32_t code = rune.code;
  if (code == '\\' || code == '"') return fmt::format("\\{}", bytes);
  if (code == '\n') return "\\n";
  if (IsControl(code)) return fmt::format("\\x{:02x}", code);
  if (NeedsUnicodeEscape(rune)) return fmt::format("\\u{:04x}", code);
  return std::string(bytes);
}

// A boolean, a number or null. YAML 1.1 only knows an exponent after a fraction.
std::string Literal(const json::Value& value) {
  std::string text = json::Dump(value);
  if (value.is_number_float() && text.find('.') == text.npos) return ReplaceAll(text, "e", ".0e");
  return text;
}

bool IsBlock(const json::Value& value) {
  return (value.is_object() || value.is_array()) && !value.empty();
}

// Of a scalar or an empty collection, on one line.
std::string Inline(const json::Value& value) {
  if (value.is_object()) return "{}";
  if (value.is_array()) return "[]";
  if (value.is_string()) return YAMLName(value.get_ref<const std::string&>());
  return Literal(value);
}

void AppendBlock(std::string& out, const json::Value& value, const std::string& indent);

// After "key:" or "-": the value on the same line, or its block on the lines below.
void AppendValue(std::string& out, const json::Value& value, const std::string& indent) {
  if (!IsBlock(value)) {
    out += ' ' + Inline(value) + '\n';
    return;
  }
  out += '\n';
  AppendBlock(out, value, indent + "  ");
}

void AppendBlock(std::string& out, const json::Value& value, const std::string& indent) {
  if (value.is_array()) {
    for (const json::Value& item : value) {
      out += indent + '-';
      AppendValue(out, item, indent);
    }
    return;
  }
  for (const auto& [key, member] : value.items()) {
    const std::string name = YAMLName(key);
    if (name.size() > kMaxImplicitKey) {
      out += indent + "? " + name + '\n' + indent + ':';
    } else {
      out += indent + name + ':';
    }
    AppendValue(out, member, indent);
  }
}

}  // namespace

std::string YAMLDocument(const json::Value& document) {
  if (!IsBlock(document)) return Inline(document) + '\n';
  std::string out;
  AppendBlock(out, document, "");
  return out;
}

bool ReadsAsPlainText(std::string_view name) {
  const std::string lower = ToLower(name);
  if (lower.empty() || lower.find_first_not_of(kNameCharacters) != lower.npos) return false;
  if (lower[0] >= '0' && lower[0] <= '9') {
    return lower.find_first_not_of(kNumberCharacters) != lower.npos;
  }
  return kLetters.find(lower[0]) != kLetters.npos && std::ranges::count(kKeywords, lower) == 0;
}

std::string YAMLString(std::string_view text) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const Rune rune = DecodeRune(text);
    quoted += Escaped(rune, text.substr(0, rune.length));
    text.remove_prefix(rune.length);
  }
  return quoted + '"';
}

std::string YAMLName(std::string_view name) {
  return ReadsAsPlainText(name) ? std::string(name) : YAMLString(name);
}

std::string JoinQuoted(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  std::ranges::transform(items, std::back_inserter(quoted), YAMLString);
  return Join(quoted, ", ");
}

std::string Indent(std::string_view text, std::string_view prefix) {
  std::string indented;
  for (std::string_view line : Split(TrimRight(text, "\n"), '\n')) {
    indented += fmt::format("{}{}\n", prefix, line);
  }
  return indented;
}

}  // namespace tormel::cloudinit
