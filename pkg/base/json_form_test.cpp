#include "pkg/base/json_form.h"

#include "pkg/base/json.h"
#include "pkg/base/json_stream.h"
#include "test/support/expect.h"

namespace tormel::json {
namespace {

using namespace test;

struct Item {
  uint16_t port = 0;

  void Describe(Form& form) { form.Field("port", port); }
};

struct LenientItem {
  void Describe(Form& form) { form.SetUnknownKeys(UnknownKeys::kIgnore); }
};

struct Sample {
  std::string name;
  NullableList<Item> items;
  TextEnum<struct KindTag> kind;
  uint64_t size = 0;
  int64_t offset = 0;
  double rate = 0;
  bool flag = false;
  Time since;
  std::optional<Item> extra;
  std::optional<LenientItem> lenient;
  std::map<std::string, std::string> options;
  std::string secret;

  void Describe(Form& form) {
    form.Field("name", name);
    form.Field("items", items);
    form.OmitEmpty("kind", kind);
    form.OmitEmpty("size", size);
    form.OmitEmpty("offset", offset);
    form.OmitEmpty("rate", rate);
    form.OmitEmpty("flag", flag);
    form.OmitEmpty("since", since);
    form.OmitEmpty("extra", extra);
    form.OmitEmpty("lenient", lenient);
    form.OmitEmpty("options", options);
    form.InputOnly("secret", secret);
  }
};

TEST(JsonForm, ReadsAndWritesBackInDeclaredOrder) {
  const std::string full =
      R"({"name":"a\"b","items":[{"port":65535}],"kind":"odd","size":18446744073709551615,)"
      R"("offset":-9223372036854775808,"rate":1.5,"flag":true,"since":"2026-01-02T03:04:05.6Z",)"
      R"("extra":{"port":0},"options":{"a":"1","b":"2"}})";
  const std::pair<std::string, std::string> cases[] = {
      {full, full},
      {"{}", R"({"name":"","items":null})"},
      {R"({"items":[]})", R"({"name":"","items":[]})"},
      {R"({"items":null,"name":null,"size":null,"extra":null})", R"({"name":"","items":null})"},
      {R"({"rate":100,"other":[1],"name":"n"})", R"({"name":"n","items":null,"rate":100})"},
      {R"({"secret":"s","since":"0001-01-01T00:00:00Z"})", R"({"name":"","items":null})"},
      {"{\"name\":\"a\xff!\"}", "{\"name\":\"a\ufffd!\",\"items\":null}"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(Encode(Must(Decode<Sample>(input))), output);
  EXPECT_EQ(Must(Decode<Sample>(R"({"secret":"s"})")).secret, "s");
  EXPECT_EQ(Encode(std::string("a\xff")), "\"a\ufffd\"");
}

TEST(JsonForm, RefusesWhatDoesNotFit) {
  for (const char* text : {
           R"({"extra":{"port":70000}})",
           R"({"extra":{"port":-1}})",
           R"({"size":-1})",
           R"({"size":18446744073709551616})",
           R"({"size":1.5})",
           R"({"size":1.0})",
           R"({"size":1e3})",
           R"({"size":"1"})",
           R"({"size":true})",
           R"({"offset":9223372036854775808})",
           R"({"rate":1e999})",
           R"({"name":7})",
           R"({"kind":7})",
           R"({"flag":1})",
           R"({"since":"yesterday"})",
           R"({"items":{}})",
           R"({"extra":[]})",
           R"({"options":{"a":1}})",
           R"({} {})",
           R"({"name")",
           "[]",
           "",
       }) {
    EXPECT_FALSE(Decode<Sample>(text).ok()) << text;
  }
  EXPECT_THAT(Decode<Sample>(R"({"items":[{},{"port":70000}]})"),
              FailsWith("json: cannot read number into items[1].port: expected an integer from 0 "
                        "to 65535"));
  EXPECT_THAT(Decode<Sample>(std::string(1 << 20, '[')), FailsWith("json: nested too deeply"));
}

TEST(JsonForm, ErrorsNeverQuoteTheInput) {
  for (const char* text : {R"({"secret":"hunter2)", R"({"size":"hunter2"})", R"({hunter2})"}) {
    EXPECT_THAT(Decode<Sample>(text), FailsWith(Not(::testing::HasSubstr("hunter2"))));
  }
}

TEST(JsonForm, RefusalOfUnknownKeysReachesNestedRecordsUnlessTheyOptOut) {
  auto strictly = [](const char* text) { return Decode<Sample>(text, UnknownKeys::kRefuse); };
  EXPECT_THAT(strictly(R"({"color":1})"), FailsWith("json: unknown field \"color\""));
  EXPECT_FALSE(strictly(R"({"items":[{"color":1}]})").ok());
  EXPECT_OK(strictly(R"({"lenient":{"color":1},"secret":"s"})"));
}

TEST(JsonParse, KeepsOrderAndNestingAndTheLastOfARepeatedKey) {
  const std::string text = R"({"z":[1,-2,0.5,[],{},[null,{"":true}]],"a":{"z":"s"},"m":false})";
  EXPECT_EQ(Dump(Must(Parse(text))), text);
  EXPECT_EQ(Dump(Must(Parse(R"({"b":[1],"a":2,"b":{"c":3},"d":4})"))),
            R"({"b":{"c":3},"a":2,"d":4})");
  EXPECT_OK(Parse(std::string(512, '[') + std::string(512, ']')));
  EXPECT_THAT(Parse("[1"), FailsWith("unexpected end of JSON input"));
  EXPECT_THAT(Parse("[1]]"), FailsWith("json: invalid syntax at byte 4"));
  EXPECT_THAT(Parse(std::string("{}\0{}", 5)), FailsWith("json: invalid syntax at byte 3"));
  EXPECT_THAT(Parse("1e999"), FailsWith("json: number out of range"));
}

TEST(ValueScanner, SplitsAStreamThatArrivesByteByByte) {
  const std::vector<std::string> values = {R"({"a":["}\"",{}]})", "\r\n[1]", R"("\\")", " 12",
                                           "{}"};
  std::vector<std::string> found;
  ValueScanner scanner;
  std::string buffered;
  for (const std::string& value : values) {
    for (char c : value) {
      if (auto length = scanner.Scan(buffered += c)) {
        found.push_back(buffered.substr(0, *length));
        buffered.erase(0, *length);
      }
    }
  }
  EXPECT_EQ(found, values);
}

}  // namespace
}  // namespace tormel::json

namespace tormel::json {
namespace {

TEST(JsonForm, ShapeListsTheDeclaredKeysAndWhatTheyHold) {
  const Shape& shape = ShapeFor<Sample>();
  ASSERT_EQ(shape.kind, Shape::Kind::kRecord);
  std::vector<std::string> keys;
  for (const Shape::Member& member : shape.members) keys.push_back(member.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "items", "kind", "size", "offset", "rate",
                                            "flag", "since", "extra", "lenient", "options",
                                            "secret"}));
  const Shape& items = shape.Find("items")->shape();
  ASSERT_EQ(items.kind, Shape::Kind::kList);
  const Shape& item = items.item();
  ASSERT_EQ(item.kind, Shape::Kind::kRecord);
  ASSERT_EQ(item.members.size(), 1u);
  EXPECT_EQ(item.members[0].key, "port");
  EXPECT_EQ(shape.Find("extra")->shape().kind, Shape::Kind::kRecord);
  EXPECT_EQ(shape.Find("options")->shape().kind, Shape::Kind::kOther);
  EXPECT_EQ(shape.Find("name")->shape().kind, Shape::Kind::kOther);
  EXPECT_EQ(shape.Find("missing"), nullptr);
  // The same object every time.
  EXPECT_EQ(&ShapeFor<Sample>(), &shape);
}

}  // namespace
}  // namespace tormel::json
