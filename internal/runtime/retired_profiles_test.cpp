/*
 * Exercises the profile export in temporary directories: how names become files, how foreign and
 * earlier files are treated, and whether the YAML reads back unchanged. Profile builds the input,
 * and ExportedNames runs the export and strips the directories so that results compare as plain
 * names. The round trip hands its file to Python, so python3 with the yaml module has to be
 * installed.
 */
#include "internal/runtime/retired_profiles.h"

#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/base/path.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

// The id is the same for each profile made here; it shows in a file name only when the profile's
// own name leaves nothing usable.
store::RetiredProfile Profile(std::string name, std::string document = "{}") {
  return {"execution-space", "prof-1", "qnod-1", std::move(name), std::move(document)};
}

std::vector<std::string> ExportedNames(const std::vector<store::RetiredProfile>& profiles,
                                       const TempDir& dir) {
  std::vector<std::string> names = Must(ExportProfiles(profiles, dir.path()));
  for (std::string& name : names) name = BaseName(name);
  return names;
}

TEST(RetiredProfiles, GetDistinctFileNames) {
  TempDir dir;
  // The second profile folds to the same stem as the first and so gets the suffix -2. The one
  // named stock is absent from the expected names because its builtin is a boolean, while own
  // holds a string and is written.
  EXPECT_THAT(ExportedNames({Profile("Web  Server"),
                             Profile("web-server"),
                             Profile("--A..B--"),
                             Profile("../\u00e4"),
                             {"execution-space", "../prof-3", "qnod-1", "", "{}"},
                             Profile("stock", R"({"builtin":true})"),
                             Profile("own", R"({"builtin":"true"})"),
                             {"system-load", "prof-2", "qnod-1", "Default", "[]"}},
                            dir),
              ElementsAre("web-server.yaml", "web-server-2.yaml", "a..b.yaml", "prof-1.yaml",
                          "..-prof-3.yaml", "own.yaml", "system-load-default.yaml"));
  // The files hold secrets, so only their owner may read or write them.
  EXPECT_EQ(Must(StatFile(dir.Path("own.yaml"))).st_mode & 0777, 0600u);
}

TEST(RetiredProfiles, AreNeitherLostToAForeignFileNorWrittenTwice) {
  TempDir dir;
  // This file occupies the first name, so both profiles, whose names fold to web, have to move on
  // to numbered ones.
  const std::string foreign = dir.Write("web.yaml", "somebody's notes");
  std::vector profiles = {Profile("web", R"({"n":1})"), Profile("WEB", "{broken")};
  // The first profile is already on disk when the broken JSON of the second ends the run.
  EXPECT_THAT(ExportProfiles(profiles, dir.path()), FailsWith(StartsWith("profile WEB: ")));
  // The inode number shows whether the second run left the file alone: a new file renamed over it
  // would bring another inode, even with equal content.
  const ino_t written = Must(StatFile(dir.Path("web-2.yaml"))).st_ino;

  profiles[1].Spec = R"({"n":2})";
  EXPECT_THAT(ExportedNames(profiles, dir), ElementsAre("web-2.yaml", "web-3.yaml"));
  EXPECT_EQ(Must(ReadFile(foreign)), "somebody's notes");
  EXPECT_EQ(Must(StatFile(dir.Path("web-2.yaml"))).st_ino, written);
  EXPECT_THAT(Must(ReadFile(dir.Path("web-3.yaml"))), EndsWith("reads it back.\n\"n\": 2\n"));
}

TEST(RetiredProfiles, ReadBackAsTheSameDocumentInAnotherYAMLReader) {
  // Many of these strings would read as something else if left unquoted, such as no, 0150, a date
  // or ~. Others hold control characters, line separators or a byte order mark, which need
  // escapes.
  json::Value document = Must(json::Parse(R"({
    "name": "web: #1", "on": "no", "devno": "0150", "since": "2024-01-02", "mac": "52:54:00:12:34",
    "texts": ["", "~", "null", " padded ", "two\nlines\n", "tab\t\u0000", "\u00e4\u2028", "<<", "a ",
              "\u007f\u0085\ufeff\ud83d\ude00", "\\\"\r", "1e3", "-", "=", "Yes"],
    "numbers": [18446744073709551615, -1, 0.5, 1e30], "flags": [true, false, null],
    "nested": [{"empty": {}, "none": []}]})"));
  // YAML allows a plain "key: value" line only for keys of up to 1024 characters, so this one
  // needs the explicit key form.
  document[std::string(2000, 'k')] = "a key too long for one line";
  TempDir dir;
  const std::vector profiles = {Profile("web", json::Dump(document))};
  const std::string path = Must(ExportProfiles(profiles, dir.path())).at(0);

  const std::string read_back = RunTool(
      {"python3", "-c",
       "import json, sys, yaml; print(json.dumps(yaml.safe_load(open(sys.argv[1], 'rb'))))", path});
  EXPECT_EQ(Must(json::Parse(read_back)), document);
}

}  // namespace
}  // namespace tormel::runtime
