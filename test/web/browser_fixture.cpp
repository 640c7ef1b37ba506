/*
 * Prepares accounts, engine wrappers and a daemon, then runs a Node.js script that drives the
 * browser. Accounts and wrappers go through `host`, while StartDaemon has to succeed before
 * RunBrowser has anything to talk to.
 */
#include "test/web/browser_fixture.h"

#include <chrono>

#include "pkg/base/path.h"

namespace tormel::test {

void BrowserFixture::SetUp() {
  ServiceFixture::SetUp();
  // A skip in the base's SetUp returns only from that function, so it is checked here, as derived
  // fixtures do after this one.
  if (IsSkipped()) return;
  if (!LookPath("chromium").ok()) GTEST_SKIP() << "needs Debian's chromium";
}

void BrowserFixture::AddAdministrator(const std::string& name, const std::string& password,
                                      Words options) const {
  host->Write("/etc/pam.d/tormel", "auth required pam_unix.so\naccount required pam_unix.so\n");
  options.insert(options.end(), {"--groups", "tormel-admins"});
  AddUser(name, std::move(options));
  // chpasswd reads "name:password" lines from its input, which keeps the password out of its
  // arguments.
  host->Run({"chpasswd"}, fmt::format("{}:{}\n", name, password));
}

std::string BrowserFixture::WriteEngines(const std::string& dir) const {
  for (const char* name : {"tormel-system-s370x", "tormel-system-s390x"}) {
    // exec puts the engine in the shell's place under the same PID, and "$@" passes the arguments
    // on unsplit.
    host->Write(JoinPath(dir, name), "#!/bin/sh\nexec " + PrivateHost::Program(name) + " \"$@\"\n");
  }
  return JoinPath(dir, "tormel-system-s390x");
}

Command BrowserFixture::DaemonCommand(const LoopbackPort& port, const Words& flags) {
  Words argv = {PrivateHost::Program("tormeld"), "-listen",
                fmt::format("127.0.0.1:{}", port.number())};
  argv.insert(argv.end(), flags.begin(), flags.end());
  return ToolCommand(std::move(argv));
}

void BrowserFixture::StartDaemon(Command command) {
  daemon.emplace(std::move(command));
  // The port is usable only after this log line. ASSERT_TRUE leaves just this function, so callers
  // wrap the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(Eventually([&] {
    return daemon->output().find("msg=\"tormel api listening\"") != std::string::npos;
  })) << daemon->output();
}

CommandOutput BrowserFixture::RunBrowser(
    const std::string& script, const LoopbackPort& port, const std::string& home,
    const std::vector<std::pair<std::string, std::string>>& env) const {
  Command browser = ToolCommand({"node", JoinPath(TORMEL_WEB_DIR, "browser/" + script)});
  browser.env.push_back(fmt::format("TORMEL_URL=http://127.0.0.1:{}", port.number()));
  for (const auto& [name, value] : env) browser.env.push_back(name + "=" + value);
  browser.env.push_back("HOME=" + home);
  browser.env.push_back("PATH=/usr/bin:/bin");
  // A script that exits with an error still returns normally, leaving the caller to check the
  // status and print the output.
  return Must(RunCommand(Context().WithTimeout(std::chrono::minutes(3)), browser));
}

}  // namespace tormel::test
