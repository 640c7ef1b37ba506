/*
 * Drives one root service at a time over its Unix socket, on a private host. SetUp makes the host
 * and its groups first, because accounts and services are started through it. Start then launches
 * the service and waits for its log line, and a test hands the connection it gets from Send to
 * Receive for the answer.
 */
#include "test/hostservices/service_fixture.h"

#include <poll.h>

#include <cstring>

#include "pkg/base/unix_socket.h"

namespace tormel::test {
namespace {

// The count comes from the payload's length: 8 bytes after the header are two 4-byte descriptors.
// Each gets an owner here, so a failed check later still closes it.
void TakeDescriptors(msghdr& message, std::vector<UniqueFd>& descriptors) {
  for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
    std::vector<int> passed((part->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    std::memcpy(passed.data(), CMSG_DATA(part), passed.size() * sizeof(int));
    for (int fd : passed) descriptors.emplace_back(fd);
  }
}

}  // namespace

void ServiceFixture::SetUp() {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make accounts in a private mount namespace";
  host.emplace();
  host->Run({"groupadd", "--gid", std::to_string(kSocketGID), "tormel"});
  host->Run({"groupadd", "--gid", std::to_string(kAdminGID), "tormel-admins"});
}

void ServiceFixture::TearDown() {
  // A skipped test comes here too, with no service to ask.
  if (HasFailure() && service) std::cerr << "The service wrote:\n" << service->output();
}

void ServiceFixture::AddUser(const std::string& name, Words options) const {
  options.insert(options.begin(), {"useradd", "--create-home", name});
  host->Run(options);
}

Command ServiceFixture::ServiceCommand(const std::string& program, const Words& flags,
                                       const Words& launcher) const {
  // Background starts the command without host->Run, so its check is made here.
  Must(host->CheckPrivate());
  Words argv = launcher;
  argv.insert(argv.end(), {PrivateHost::Program(program), "-v", "-socket", kSocket});
  argv.insert(argv.end(), flags.begin(), flags.end());
  return ToolCommand(argv);
}

void ServiceFixture::Start(const std::string& program, const Words& flags, const Words& launcher) {
  service.emplace(ServiceCommand(program, flags, launcher));
  if (!EventuallyLogs(program + " listening")) throw std::runtime_error(program + " did not start");
}

bool ServiceFixture::EventuallyLogs(const std::string& text) const {
  return Eventually([&] { return service->output().find(text) != std::string::npos; });
}

UniqueFd ServiceFixture::Send(const std::string& request) {
  UniqueFd connection = Must(DialUnix(Patiently(), kSocket));
  Must(WriteAll(Patiently(), connection.get(), request + "\n"));
  return connection;
}

// Reads once, as the daemon does, and checks that nothing follows.
ServiceFixture::Reply ServiceFixture::Receive(const UniqueFd& connection) {
  char text[4096];
  alignas(cmsghdr) char control[128];
  iovec data{text, sizeof text};
  msghdr message{
      .msg_iov = &data, .msg_iovlen = 1, .msg_control = control, .msg_controllen = sizeof control};
  Must(WaitFd(Patiently(), connection.get(), POLLIN));
  // The flag keeps passed descriptors out of programs that the test starts later.
  const ssize_t count = recvmsg(connection.get(), &message, MSG_CMSG_CLOEXEC);
  Reply reply;
  // Closing on a request that was not read resets the connection.
  if (count == 0 || (count < 0 && errno == ECONNRESET)) return reply;
  if (count < 0) Must<void>(SystemError("recvmsg"));

  TakeDescriptors(message, reply.descriptors);
  // The newline ends a reply and is not kept: 12 bytes received give 11 of text.
  EXPECT_EQ(text[count - 1], '\n');
  reply.text.assign(text, count - 1);
  // Reads to the end of the stream; a reset counts as an end too.
  const Result<std::string> rest = ReadAll(Patiently(), connection.get());
  EXPECT_TRUE(rest.ok() ? rest->empty() : rest.error().IsErrno(ECONNRESET));
  return reply;
}

}  // namespace tormel::test
