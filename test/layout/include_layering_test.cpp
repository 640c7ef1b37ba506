// Every library sees the whole tree on its include path, so the direction of dependencies holds
// only if something reads the includes: this test does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace tormel {
namespace {

namespace fs = std::filesystem;

// Test code may include anything: it lives under test/ or bench/, or says what it is in its name.
bool IsTestCode(const std::string& path) {
  static const std::regex kTestCode(
      "(test|bench)/.*"
      "|.*_(test|fixture)\\.(cpp|h)"
      "|.*/(fake|scripted|test)_[a-z0-9_]*\\.(cpp|h)"
      "|.*/golden_cases\\.(cpp|h)"
      "|.*/testing/.*");
  return std::regex_match(path, kTestCode);
}

// The layer of a path: its top directory, and for a program, the program's directory too, since
// no program includes another's files.
std::string LayerOf(const std::string& path) {
  const size_t top = path.find('/');
  if (top == std::string::npos) return path;
  if (path.compare(0, top, "cmd") == 0) return path.substr(0, path.find('/', top + 1));
  return path.substr(0, top);
}

// Which layers each layer may include; its own layer always.
bool MayInclude(const std::string& from, const std::string& to) {
  if (IsTestCode(from)) return true;
  const std::string source = LayerOf(from), target = LayerOf(to);
  if (source == target) return true;
  if (target == "pkg")
    return source == "internal" || source == "engine" || source.starts_with("cmd/");
  if (target == "internal") return source.starts_with("cmd/");
  return false;
}

struct Edge {
  std::string file;
  int line;
  std::string included;
};

std::vector<Edge> IncludesOf(const fs::path& root, const std::string& file) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<Edge> edges;
  std::ifstream in(root / file);
  std::string text;
  std::smatch match;
  for (int line = 1; std::getline(in, text); ++line) {
    if (std::regex_search(text, match, kInclude)) edges.push_back({file, line, match[1]});
  }
  return edges;
}

TEST(IncludeLayering, RuleFollowsTheTable) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  };
  const Case kCases[] = {
      {"pkg/ckd/reader.cpp", "pkg/base/error.h", true},
      {"pkg/ckd/reader.cpp", "internal/store/store.h", false},
      {"pkg/base/log.h", "cmd/tormel-authd/server.h", false},
      {"pkg/domain/validate.cpp", "engine/platform/object.h", false},
      {"pkg/ckd/reader_test.cpp", "internal/store/store.h", true},
      {"pkg/resources/fake_service.cpp", "test/support/expect.h", true},
      {"pkg/resources/socket.cpp", "test/support/expect.h", false},
      {"internal/runtime/manager.h", "pkg/domain/node.h", true},
      {"internal/runtime/manager.h", "internal/store/store.h", true},
      {"internal/qmp/client.cpp", "cmd/tormel-netswitch/main.h", false},
      {"internal/launcher/launcher.cpp", "engine/system/system.h", false},
      {"internal/launcher/golden_cases.cpp", "test/support/expect.h", true},
      {"engine/hw/s370x/printer.cpp", "pkg/base/file.h", true},
      {"engine/hw/s370x/printer.cpp", "internal/qmp/monitor.h", false},
      {"engine/platform/chardev.cpp", "cmd/tormel-consoled/terminal.h", false},
      {"engine/target/s370x/testing/assembler.cpp", "test/support/temp_dir.h", true},
      {"cmd/tormel-authd/main.cpp", "internal/auth/protocol.h", true},
      {"cmd/tormel-authd/main.cpp", "cmd/tormel-authd/server.h", true},
      {"cmd/tormel-authd/main.cpp", "cmd/tormel-consoled/server.h", false},
      {"cmd/tormel-authd/main.cpp", "engine/platform/object.h", false},
      {"test/runtime/suite.h", "internal/runtime/manager.h", true},
      {"bench/s370x/s370x_bench.cpp", "engine/system/system.h", true},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MayInclude(c.from, c.to), c.allowed) << c.from << " -> " << c.to;
  }
}

TEST(IncludeLayering, TreeKeepsTheTable) {
  const fs::path root = TORMEL_SOURCE_DIR;
  size_t files = 0;
  std::string offences;
  for (const char* top : {"pkg", "internal", "cmd", "engine", "test", "bench"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      ++files;
      for (const Edge& edge : IncludesOf(root, fs::relative(entry.path(), root))) {
        // Includes relative to the file itself would dodge the check; the tree has none.
        if (edge.included.find('/') == std::string::npos || !MayInclude(edge.file, edge.included)) {
          offences +=
              edge.file + ":" + std::to_string(edge.line) + ": includes " + edge.included + "\n";
        }
      }
    }
  }
  EXPECT_GT(files, 100u);
  EXPECT_EQ(offences, "") << "the layers are pkg < internal < cmd/<program>, and pkg < engine";
}

}  // namespace
}  // namespace tormel
