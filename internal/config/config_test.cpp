#include "internal/config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::config {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets the environment for one test and puts it back.
class Environment {
 public:
  void Set(const char* name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class NormaliseTest : public ::testing::Test {
 protected:
  Config Valid() const {
    Config config = Defaults();
    config.StateDir = dir.Path("state");
    config.Binary = engine;
    config.NetSwitchBinary = netswitch;
    return config;
  }

  test::TempDir dir;
  const std::string engine = dir.Write("bin/engine", "#!/bin/sh\n", 0755);
  const std::string netswitch = dir.Write("bin/tormel-netswitch", "#!/bin/sh\n", 0750);
  const std::string plain = dir.Write("bin/plain", "data", 0644);
};

TEST_F(NormaliseTest, FillsWhatIsMissing) {
  Config config = Valid();
  config.Listen = "";
  Must(Normalise(config));
  EXPECT_EQ(config.DatabasePath, JoinPath(dir.Path("state"), "state.db"));
  EXPECT_EQ(config.Listen, "127.0.0.1:8676");
  EXPECT_EQ(config.NetSwitchBinary, netswitch);
}

TEST_F(NormaliseTest, MakesRelativePathsAbsoluteAgainstTheWorkingDirectory) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  Config config = Valid();
  config.StateDir = "state";
  config.NetSwitchBinary = "bin/tormel-netswitch";
  config.DatabasePath = "own.db";
  const Status normalised = Normalise(config);
  ASSERT_EQ(::chdir(old), 0);
  Must(normalised);
  EXPECT_EQ(config.StateDir, dir.Path("state"));
  EXPECT_EQ(config.NetSwitchBinary, netswitch);
  // A given database path stays as it is.
  EXPECT_EQ(config.DatabasePath, "own.db");
}

TEST_F(NormaliseTest, RefusesInOrder) {
  struct Case {
    std::string name;
    std::function<void(Config&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no state directory", [](Config& c) { c.StateDir = ""; }, "a state directory is required"},
      {"no engine", [](Config& c) { c.Binary = ""; },
       "the path to the TORMEL executable is required"},
      {"relative engine", [](Config& c) { c.Binary = "bin/engine"; },
       "the TORMEL executable must be an absolute path, got \"bin/engine\""},
      {"missing engine", [&](Config& c) { c.Binary = dir.Path("bin/none"); },
       "tormel executable " + dir.Path("bin/none") + ": No such file or directory"},
      {"engine is a directory", [&](Config& c) { c.Binary = dir.Path("bin"); },
       "tormel executable " + dir.Path("bin") + " is not an executable file"},
      {"engine without execute bits", [&](Config& c) { c.Binary = plain; },
       "tormel executable " + plain + " is not an executable file"},
      {"relative firmware", [](Config& c) { c.FirmwarePath = "fw"; },
       "the firmware path must be absolute, got \"fw\""},
      {"missing firmware", [&](Config& c) { c.FirmwarePath = dir.Path("fw"); },
       "firmware path " + dir.Path("fw") + ": No such file or directory"},
      {"missing switch", [&](Config& c) { c.NetSwitchBinary = dir.Path("bin/none"); },
       "internal network switch executable " + dir.Path("bin/none") +
           " is missing or not executable; build it with `make` or pass -netswitch"},
      {"switch without execute bits", [&](Config& c) { c.NetSwitchBinary = plain; },
       "internal network switch executable " + plain +
           " is missing or not executable; build it with `make` or pass -netswitch"},
      {"certificate without key", [&](Config& c) { c.TLSCert = dir.Path("c.pem"); },
       "-tls-cert and -tls-key must be given together"},
      {"key without certificate", [&](Config& c) { c.TLSKey = dir.Path("k.pem"); },
       "-tls-cert and -tls-key must be given together"},
      // An earlier check wins over a later one.
      {"relative engine and lone key",
       [&](Config& c) {
         c.Binary = "engine";
         c.TLSKey = "k";
       },
       "the TORMEL executable must be an absolute path, got \"engine\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = Valid();
    c.change(config);
    EXPECT_THAT(Normalise(config), FailsWith(c.error));
  }
}

TEST_F(NormaliseTest, FindsTheSwitchBesideItsOwnProgram) {
  Config config = Valid();
  config.NetSwitchBinary = "";
  // This test's program has no switch beside it.
  const Status normalised = Normalise(config);
  ASSERT_FALSE(normalised.ok());
  EXPECT_THAT(normalised.error().message(), StartsWith("internal network switch executable /"));
  EXPECT_THAT(normalised.error().message(), HasSubstr("/tormel-netswitch is missing"));
  EXPECT_FALSE(FileExists(dir.Path("state")));
}

class StateDirTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& name) {
    Must(MakeDirs(dir.Path(name)));
    return dir.Path(name);
  }

  test::TempDir dir;
  Environment env;
};

TEST_F(StateDirTest, BasesInOrder) {
  env.Set("XDG_STATE_HOME", dir.Path("xdg"));
  env.Set("HOME", dir.Path("home"));
  EXPECT_EQ(StateDirBases(),
            (std::vector<std::string>{dir.Path("xdg"), dir.Path("home/.local/state"), "/var/lib"}));
  env.Set("XDG_STATE_HOME", "");
  env.Set("HOME", "");
  EXPECT_EQ(StateDirBases(), std::vector<std::string>{"/var/lib"});
}

TEST_F(StateDirTest, PicksTheFirstBaseThatHasOne) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::string xdg;
    std::string expected;
    bool notice;
  };
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, "", "home/.local/state/tormel", false},
      {"nothing, with xdg", {}, "xdg", "xdg/tormel", false},
      {"new name under home", {"home/.local/state/tormel"}, "xdg", "home/.local/state/tormel",
       false},
      {"both names: the new wins",
       {"home/.local/state/tormel", "home/.local/state/6prax"},
       "",
       "home/.local/state/tormel",
       false},
      {"old name under an earlier base wins over a new one later",
       {"xdg/6prax", "home/.local/state/tormel"},
       "xdg",
       "xdg/6prax",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    for (const std::string& path : c.existing) Must(MakeDirs(root.Path(path)));
    env.Set("HOME", root.Path("home"));
    env.Set("XDG_STATE_HOME", c.xdg.empty() ? "" : root.Path(c.xdg));
    ::testing::internal::CaptureStderr();
    const std::string chosen = DefaultStateDir();
    const std::string notice = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(chosen, root.Path(c.expected));
    if (c.notice) {
      EXPECT_EQ(notice, "tormel: using the pre-rename state directory " + root.Path(c.expected) +
                            "; rename it to " + root.Path("xdg/tormel") +
                            ", this fallback will be removed\n");
    } else {
      EXPECT_EQ(notice, "");
    }
  }
}

TEST_F(StateDirTest, WithoutAHomeItIsUnderVarLib) {
  env.Set("HOME", "");
  env.Set("XDG_STATE_HOME", "");
  const std::string chosen = DefaultStateDir();
  EXPECT_TRUE(chosen == "/var/lib/tormel" || chosen == "/var/lib/6prax") << chosen;
}

TEST(FlagsTest, ParsesTheDaemonsFlags) {
  Config config = Defaults();
  StartFlags start;
  Flags flags("tormeld");
  AddFlags(flags, config, start);
  const auto rest = Must(flags.Parse({"-v", "--reconcile-interval=1h30m", "-session-ttl", "0",
                                      "-tls-self-signed=false", "-autostart=false", "-listen",
                                      ":9", "later", "-x"}));
  EXPECT_EQ(rest, (std::vector<std::string>{"later", "-x"}));
  EXPECT_TRUE(start.Verbose);
  EXPECT_FALSE(start.Autostart);
  EXPECT_FALSE(config.TLSSelfSigned);
  EXPECT_EQ(config.ReconcileInterval, 90min);
  EXPECT_EQ(config.SessionTTL, 0s);
  EXPECT_EQ(config.Listen, ":9");
  const std::string usage = flags.Usage();
  for (const char* help :
       {"log at debug level", "generate a new API token, print it, and exit",
        "hard upper bound on a console session's lifetime, over what the console's security "
        "settings allow (0: no bound beyond the settings)",
        "directory made the local Node's storage pool \"local\" when it has no pool yet",
        "how often to refresh observed state; 0 disables the periodic pass"}) {
    EXPECT_THAT(usage, HasSubstr(help));
  }
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\t'), 22);
}

}  // namespace
}  // namespace tormel::config
