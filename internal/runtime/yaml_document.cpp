#include "internal/runtime/yaml_document.h"

#include <yaml-cpp/emitter.h>

#include "internal/cloudinit/yaml_text.h"
#include "pkg/base/json.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// The library only quotes what the syntax demands, which would turn the text "0150" into a number.
void EmitText(YAML::Emitter& out, const std::string& text) {
  if (!cloudinit::ReadsAsPlainText(text)) out << YAML::DoubleQuoted;
  out << text;
}

// A boolean or a number. YAML 1.1 only knows an exponent after a fraction.
std::string Literal(const json::Value& value) {
  std::string text = json::Dump(value);
  if (value.is_number_float() && text.find('.') == text.npos) return ReplaceAll(text, "e", ".0e");
  return text;
}

void Emit(YAML::Emitter& out, const json::Value& value) {
  if (value.is_object()) {
    out << YAML::BeginMap;
    for (const auto& [key, member] : value.items()) {
      EmitText(out, key);
      Emit(out, member);
    }
    out << YAML::EndMap;
  } else if (value.is_array()) {
    out << YAML::BeginSeq;
    for (const json::Value& item : value) Emit(out, item);
    out << YAML::EndSeq;
  } else if (value.is_string()) {
    EmitText(out, value.get_ref<const std::string&>());
  } else if (value.is_null()) {
    out << YAML::Null;
  } else {
    out << Literal(value);
  }
}

}  // namespace

Result<std::string> ToYAML(const json::Value& document) {
  YAML::Emitter out;
  // Otherwise DEL and the Unicode line breaks are written bare, and readers refuse or fold them.
  out.SetOutputCharset(YAML::EscapeNonAscii);
  Emit(out, document);
  if (!out.good()) return Errorf("writing YAML: {}", out.GetLastError());
  return std::string(out.c_str(), out.size()) + "\n";
}

}  // namespace tormel::runtime
