/*
 * Calls the console's handlers directly with made-up requests and reads the answers from a
 * recorder, without a network. A table of requests against a small tree fixes status, caching,
 * body, type and ranges, and further tests cover the notice that stands in for a missing shell.
 * TORMEL_CONSOLE_BUILT selects at compile time what is expected of the files really built in. The
 * last test runs the embedding script and compares parts of the source it writes.
 */
#include "internal/webui/files.h"

#include <string>
#include <vector>

#include "internal/http/recorder.h"
#include "pkg/base/file.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::webui {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kShell = "<!doctype html><html lang=\"en\"><div id=\"root\"></div>";
// 23 bytes long, which the range cases rely on: 22 is the last valid position.
constexpr std::string_view kScript = "console.log('tormel');\n";

const std::vector<File> kTree = {
    {".gitignore", "*\n"},
    {"index.html", kShell},
    {"favicon.png", "\x89PNG\r\n\x1a\n"},
    {"assets/index-1a2b3c.js", kScript},
    {"assets/index-1a2b3c.css", "body{}"},
};

constexpr std::string_view kShellCache = "no-store";
// 365 days of 86400 seconds.
constexpr std::string_view kYear = "public, max-age=31536000, immutable";

struct Case {
  std::string method;
  std::string target;
  int status;
  std::string cache;  // Empty: no Cache-Control.
  std::string body;   // For 3xx: the Location.
  // Empty: not checked.
  std::string type = "";
  // Empty: the request has no Range header.
  std::string range = "";
};

TEST(FilesTest, ServesTheTreeLikeTheConsoleExpects) {
  // Some less obvious rows: "/missing.JS" gets the shell because endings are compared with their
  // case; "/assets/" does too, as directories are known without the slash; "%2D" is decoded to "-"
  // before the lookup; and a header with two ranges is ignored, which gives the whole file with
  // 200.
  const Case cases[] = {
      {"GET", "/", 200, std::string(kShellCache), std::string(kShell), "text/html; charset=utf-8"},
      {"GET", "/assets/index-1a2b3c.js", 200, std::string(kYear), std::string(kScript),
       "text/javascript; charset=utf-8"},
      {"GET", "/assets/index-1a2b3c.css", 200, std::string(kYear), "body{}",
       "text/css; charset=utf-8"},
      {"GET", "/assets/missing.js", 404, "", "404 page not found\n"},
      {"GET", "/missing.woff2", 404, "", "404 page not found\n"},
      {"GET", "/missing.JS", 200, std::string(kShellCache), std::string(kShell)},
      {"GET", "/some/client/path", 200, std::string(kShellCache), std::string(kShell)},
      {"GET", "/favicon.png", 200, std::string(kYear), "\x89PNG\r\n\x1a\n", "image/png"},
      {"GET", "/.gitignore", 200, std::string(kYear), "*\n", "text/plain; charset=utf-8"},
      {"GET", "/assets/", 200, std::string(kShellCache), std::string(kShell)},
      {"GET", "/assets", 301, std::string(kYear), "/assets/"},
      {"GET", "/assets?x=1", 301, std::string(kYear), "/assets/?x=1"},
      {"GET", "/index.html", 301, std::string(kShellCache), "/"},
      {"GET", "/assets/index%2D1a2b3c.js", 200, std::string(kYear), std::string(kScript)},
      {"GET", "/assets/index-1a2b3c.js", 206, std::string(kYear), "console", "", "bytes=0-6"},
      {"GET", "/assets/index-1a2b3c.js", 206, std::string(kYear), "');\n", "", "bytes=-4"},
      {"GET", "/assets/index-1a2b3c.js", 206, std::string(kYear), "\n", "", "bytes=22-"},
      {"GET", "/assets/index-1a2b3c.js", 416, std::string(kYear), "", "", "bytes=23-"},
      {"GET", "/assets/index-1a2b3c.js", 200, std::string(kYear), std::string(kScript), "",
       "bytes=0-1,3-4"},
  };
  http::Handler handler = FileHandler(kTree);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.range);
    http::Request request(c.method, c.target);
    if (!c.range.empty()) request.headers().Set("Range", c.range);
    http::Recorder response;
    handler(response, request);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.sent_header().Get("Cache-Control"), c.cache);
    // The tree holds no file times, so there is none to report.
    EXPECT_FALSE(response.sent_header().Has("Last-Modified"));
    if (c.status == 301) {
      EXPECT_EQ(response.sent_header().Get("Location"), c.body);
    } else if (c.status != 416) {
      // A 416 is left out, as its body is an error text that the table does not hold.
      EXPECT_EQ(response.body(), c.body);
    }
    if (!c.type.empty()) {
      EXPECT_EQ(response.sent_header().Get("Content-Type"), c.type);
    }
    if (c.status == 416) {
      // The size is that of kScript, the file which the 416 case asks for.
      EXPECT_EQ(response.sent_header().Get("Content-Range"), "bytes */23");
    }
  }
}

// The second tree has a file but no "index.html", which must make no difference. For
// "/assets/x.js" the file server would answer 404 as well, so only the body tells the two handlers
// apart.
TEST(FilesTest, WithoutAShellEveryPathGetsTheNotice) {
  for (const std::vector<File>& files : {std::vector<File>{}, std::vector<File>{{"a.js", "x"}}}) {
    for (std::string_view target : {"/", "/assets/x.js", "/anything"}) {
      http::Recorder response;
      http::Request request("GET", std::string(target));
      HandlerFor(files)(response, request);
      EXPECT_EQ(response.status(), 404);
      EXPECT_EQ(response.sent_header().Get("Content-Type"), "text/plain; charset=utf-8");
      // The length asserted beside the text in files.cpp.
      EXPECT_EQ(response.body().size(), 201u);
      EXPECT_THAT(response.body(), StartsWith("No TORMEL console is built into this binary.\n"));
    }
  }
}

TEST(FilesTest, TheBuildCarriesTheConsoleOrServesTheNotice) {
  http::Recorder response;
  http::Request request("GET", "/");
  Handler()(response, request);
#if TORMEL_CONSOLE_BUILT
  EXPECT_EQ(response.status(), 200);
  EXPECT_THAT(response.body(), HasSubstr("<div id=\"root\"></div>"));
#else
  // Without a console the generated list must be empty, and this is what leads to the notice.
  EXPECT_TRUE(Embedded().empty());
  EXPECT_EQ(response.status(), 404);
  EXPECT_THAT(response.body(), HasSubstr("No TORMEL console"));
#endif
}

#if TORMEL_CONSOLE_BUILT
// The shell is also the answer for deep paths such as /a/b, so every file it names must be named
// from the root: a relative "./assets/x.js" would be asked as /a/assets/x.js, a 404.
TEST(FilesTest, TheBuiltShellNamesItsFilesFromTheRootSoDeepPathsLoad) {
  http::Recorder shell;
  http::Request deep("GET", "/a/b");
  Handler()(shell, deep);
  ASSERT_EQ(shell.status(), 200);
  // The deep path names no file, so this policy shows that the shell answered.
  EXPECT_EQ(shell.sent_header().Get("Cache-Control"), kShellCache);
  const std::string page = shell.body();
  std::vector<std::string> named;
  for (const std::string_view attribute : {"src=\"", "href=\""}) {
    for (size_t at = page.find(attribute); at != std::string::npos;
         at = page.find(attribute, at + 1)) {
      // The attribute text includes the opening quote, so the value runs from here to the next
      // quote: src="/a.js" yields /a.js.
      const size_t start = at + attribute.size();
      named.push_back(page.substr(start, page.find('"', start) - start));
    }
  }
  // Stops the test if the search found too little, as the loop below would pass on an empty list.
  ASSERT_GE(named.size(), 3u) << page;  // the icon, the script and the style sheet
  for (const std::string& path : named) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(path.starts_with("/")) << "named relative to the page";
    http::Recorder file;
    http::Request request("GET", path);
    Handler()(file, request);
    EXPECT_EQ(file.status(), 200);
    // The status alone proves little, since an unknown path can get the shell with 200 too. The
    // year-long policy shows that a real file was served.
    EXPECT_EQ(file.sent_header().Get("Cache-Control"), kYear);
  }
  // Finds only a tag without attributes; a script tag with a src does not match.
  EXPECT_EQ(page.find("<script>"), std::string::npos) << "an inline script breaks the CSP";
}
#endif

TEST(FilesTest, TheGeneratorCarriesEveryFileByteForByte) {
  test::TempDir dir;
  dir.Write("dist/index.html", "<p>");
  // The length is given because the content starts with a NUL byte, at which a plain literal would
  // end.
  dir.Write("dist/assets/a.bin", std::string("\0\xff", 2));
  const std::string output = dir.Path("embedded.cpp");
  test::RunTool({"cmake", "-DDIST=" + dir.Path("dist"), "-DOUTPUT=" + output, "-P",
                 TORMEL_EMBED_SCRIPT});
  const std::string source = test::Must(ReadFile(output));
  // The bytes of "<p>" and one 0 more, which the length of 3 in the table below does not count.
  EXPECT_THAT(source, HasSubstr("{0x3c,0x70,0x3e,0}"));
  EXPECT_THAT(source, HasSubstr("{0x00,0xff,0}"));
  // The arrays are numbered in the order of the paths, so "assets/a.bin" is file_0 and
  // "index.html" file_1.
  EXPECT_THAT(source, HasSubstr("{\"assets/a.bin\", {reinterpret_cast<const char*>(file_0), 2}}"));
  EXPECT_THAT(source, HasSubstr("{\"index.html\", {reinterpret_cast<const char*>(file_1), 3}}"));
}

}  // namespace
}  // namespace tormel::webui
