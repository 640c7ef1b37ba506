#include "internal/cloudinit/yaml_text.h"

#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::cloudinit {
namespace {

using test::Must;

// What another YAML reader makes of the text, as JSON.
json::Value ReadBack(const std::string& yaml) {
  return Must(json::Parse(test::RunTool(
      {"python3", "-c", "import json, sys, yaml; print(json.dumps(yaml.safe_load(sys.stdin)))"},
      yaml)));
}

TEST(YAMLDocument, EveryShapeReadsBackAsTheSameDocument) {
  const std::string long_key(1500, 'k');
  const char* const documents[] = {
      "null",
      "true",
      "0",
      "-2.5e-300",
      R"("on")",
      R"("")",
      "{}",
      "[]",
      R"([[], [[1, "2"]], [{}], [{"a": [], "b": [null, {"c": "d"}]}]])",
      R"({"list": [[1], ["x"]], "map": {"deeper": {"deepest": "0x1F"}}, "n": "yes"})",
  };
  for (const char* text : documents) {
    const json::Value document = Must(json::Parse(text));
    const std::string yaml = YAMLDocument(document);
    EXPECT_TRUE(yaml.ends_with('\n')) << yaml;
    EXPECT_EQ(ReadBack(yaml), document) << yaml;
  }
  // A key too long for readers to take without "? ", holding a block.
  const json::Value document = {{long_key, {{"inner", {1, 2}}}}, {"after", "it"}};
  EXPECT_EQ(ReadBack(YAMLDocument(document)), document);
}

TEST(YAMLDocument, IsBlockStyleAndQuotesOnlyWhatWouldReadAsSomethingElse) {
  const json::Value document = Must(json::Parse(
      R"({"name": "web", "devno": "0150", "on": [true, "off"], "nested": [{"a": 1, "b": {}}]})"));
  EXPECT_EQ(YAMLDocument(document),
            "name: web\n"
            "devno: \"0150\"\n"
            "\"on\":\n"
            "  - true\n"
            "  - \"off\"\n"
            "nested:\n"
            "  -\n"
            "    a: 1\n"
            "    b: {}\n");
}

}  // namespace
}  // namespace tormel::cloudinit
