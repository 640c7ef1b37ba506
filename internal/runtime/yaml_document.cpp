#include "internal/runtime/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "pkg/base/json.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// Whether a reader could take the unquoted text for a number, a time, a boolean or null. The
// library only quotes what the syntax demands.
bool NeedsQuotes(std::string_view text) {
  constexpr std::array kKeywords = {"y", "n", "yes", "no", "on", "off", "true", "false", "null"};
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return true;
  return std::ranges::find(kKeywords, ToLower(text)) != kKeywords.end();
}

// Null, a boolean or a number. YAML 1.1 only knows an exponent after a fraction.
std::string Literal(const json::Value& value) {
  std::string text = json::Dump(value);
  if (value.is_number_float() && text.find('.') == text.npos) return ReplaceAll(text, "e", ".0e");
  return text;
}

class Emitter {
 public:
  explicit Emitter(std::string& output) {
    yaml_emitter_initialize(&emitter_);
    yaml_emitter_set_unicode(&emitter_, true);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_output(&emitter_, Append, &output);
  }
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;
  ~Emitter() { yaml_emitter_delete(&emitter_); }

  Status Document(const json::Value& value) {
    TRY(Emit(yaml_stream_start_event_initialize, YAML_UTF8_ENCODING));
    TRY(Emit(yaml_document_start_event_initialize, nullptr, nullptr, nullptr, kImplicit));
    TRY(Node(value));
    TRY(Emit(yaml_document_end_event_initialize, kImplicit));
    return Emit(yaml_stream_end_event_initialize);
  }

 private:
  // Without tags and document markers.
  static constexpr int kImplicit = 1;

  static int Append(void* output, unsigned char* bytes, size_t size) {
    static_cast<std::string*>(output)->append(AsText({bytes, size}));
    return 1;
  }

  Status Emit(auto initialize, auto... arguments) {
    yaml_event_t event;
    if (initialize(&event, arguments...) && yaml_emitter_emit(&emitter_, &event)) return {};
    return Errorf("writing YAML: {}", emitter_.problem ? emitter_.problem : "unusable value");
  }

  Status Node(const json::Value& value) {
    if (value.is_object()) return Mapping(value);
    if (value.is_array()) return Sequence(value);
    if (value.is_string()) return Text(value.get_ref<const std::string&>());
    return Scalar(Literal(value), YAML_PLAIN_SCALAR_STYLE);
  }

  Status Mapping(const json::Value& object) {
    TRY(Emit(yaml_mapping_start_event_initialize, nullptr, nullptr, kImplicit,
             YAML_BLOCK_MAPPING_STYLE));
    for (const auto& [key, member] : object.items()) {
      TRY(Text(key));
      TRY(Node(member));
    }
    return Emit(yaml_mapping_end_event_initialize);
  }

  Status Sequence(const json::Value& array) {
    TRY(Emit(yaml_sequence_start_event_initialize, nullptr, nullptr, kImplicit,
             YAML_BLOCK_SEQUENCE_STYLE));
    for (const json::Value& item : array) TRY(Node(item));
    return Emit(yaml_sequence_end_event_initialize);
  }

  Status Text(std::string_view text) {
    return Scalar(text,
                  NeedsQuotes(text) ? YAML_DOUBLE_QUOTED_SCALAR_STYLE : YAML_ANY_SCALAR_STYLE);
  }

  Status Scalar(std::string_view text, yaml_scalar_style_t style) {
    return Emit(yaml_scalar_event_initialize, nullptr, nullptr, AsBytes(text).data(),
                static_cast<int>(text.size()), kImplicit, kImplicit, style);
  }

  yaml_emitter_t emitter_;
};

}  // namespace

Result<std::string> ToYAML(const json::Value& document) {
  std::string text;
  TRY(Emitter(text).Document(document));
  return text;
}

}  // namespace tormel::runtime
