#include <algorithm>
#include <filesystem>

#include "internal/launcher/golden_cases.h"
#include "pkg/base/file.h"
#include "pkg/base/unix_socket.h"
#include "test/engine/running_engine.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

namespace fs = std::filesystem;

// Only the secrets are read: drives are placeholders.
void MakeFiles(const launcher::GoldenCase& golden) {
  for (const std::string& path : golden.Files) {
    Must(MakeDirs(fs::path(path).parent_path()));
    Must(WriteFile(path, std::string(512, '\0')));
  }
}

bool ListensOn(const std::vector<std::string>& arguments, uint16_t port) {
  return std::ranges::any_of(arguments, [&](const std::string& argument) {
    return argument.find(fmt::format(",port={},", port)) != std::string::npos;
  });
}

TEST(ContractTest, TheEnginesStartFromEveryGoldenCommandLine) {
  const TempDir temporary;
  const LoopbackPort ports[2];
  const launcher::GoldenSite site{
      .Dir = temporary.Path("a,b=c"),
      .EngineDir = fs::path(BuiltProgram("tormel-system-s390x")).parent_path(),
      .Ports = {ports[0].number(), ports[1].number()}};
  Must(MakeDirs(site.Dir));

  for (const launcher::GoldenCase& golden : launcher::GoldenCases(site)) {
    SCOPED_TRACE(golden.Name);
    MakeFiles(golden);
    const std::vector<std::string> arguments = Must(golden.Build());
    RunningEngine engine(arguments, golden.Paths.QMPSocket);

    EXPECT_TRUE(Must(qmp::VerifyInstanceToken(Patiently(), engine.monitor(),
                                              launcher::InstanceObjectID(golden.InstanceToken))));
    const bool incoming = std::ranges::count(arguments, "-incoming") != 0;
    EXPECT_EQ(engine.RunState(), incoming ? "inmigrate" : "prelaunch");
    EXPECT_OK(DialUnix(Patiently(), golden.Paths.ConsoleSocket));
    for (const LoopbackPort& port : ports) {
      EXPECT_EQ(port.Accepts(), ListensOn(arguments, port.number()));
    }

    EXPECT_OK(qmp::Quit(Patiently(), engine.monitor()));
    EXPECT_EQ(engine.child().Wait().code, 0) << engine.child().output();
    for (const auto& entry : fs::recursive_directory_iterator(site.Dir)) {
      EXPECT_FALSE(entry.is_socket()) << entry.path();
    }
  }
}

}  // namespace
}  // namespace tormel::test
