#include "internal/hostconsole/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "pkg/base/unix_socket.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::hostconsole {
namespace {

using test::FailsAs;
using test::FailsWith;
using test::Must;
using ::testing::HasSubstr;

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A stand-in for tormel-consoled that answers one request with `reply` and `descriptors` pipe
// ends, and keeps the request line it read.
class ScriptedService {
 public:
  ScriptedService(std::string reply, int descriptors)
      : path_(dir_.Path("console.sock")), listener_(Must(ListenUnix(path_))) {
    thread_ = std::thread([this, reply = std::move(reply), descriptors] {
      UniqueFd connection = Must(Accept(test::Patiently(), listener_.get()));
      request_ = Must(ReadOnlyLine(test::Patiently(), connection.get(), 4096));
      std::vector<int> fds;
      for (int i = 0; i < descriptors; ++i) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        fds.push_back(ends[0]);
        close(ends[1]);
      }
      iovec data{const_cast<char*>(reply.data()), reply.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
      msghdr message{.msg_iov = &data, .msg_iovlen = 1};
      if (!fds.empty()) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* part = CMSG_FIRSTHDR(&message);
        part->cmsg_level = SOL_SOCKET;
        part->cmsg_type = SCM_RIGHTS;
        part->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(part), fds.data(), sizeof(int) * fds.size());
      }
      if (!reply.empty()) {
        EXPECT_GE(sendmsg(connection.get(), &message, MSG_NOSIGNAL), 0);
      }
      for (int fd : fds) close(fd);
    });
  }
  ~ScriptedService() {
    if (thread_.joinable()) thread_.join();
  }

  const std::string& path() const { return path_; }
  // Once the exchange is over.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  test::TempDir dir_;
  std::string path_;
  UniqueFd listener_;
  std::string request_;
  std::thread thread_;
};

TEST(SocketTest, ATerminalComesWithItsReply) {
  ScriptedService service(R"({"ok":true,"shell":"/bin/sh","allowed":true})" "\r\n", 1);
  Opened opened = Must(Socket(service.path()).Open(test::Patiently(), "alice", 120, 40));
  EXPECT_TRUE(opened.terminal.valid());
  EXPECT_EQ(opened.reason, "");
  EXPECT_EQ(service.request(), R"({"user":"alice","columns":120,"rows":40})" "\n");
}

TEST(SocketTest, ASizeOfZeroIsLeftOut) {
  ScriptedService service(R"({"ok":false,"reason":"no"})" "\n", 0);
  Must(Socket(service.path()).Open(test::Patiently(), "alice", 120, 0));
  EXPECT_EQ(service.request(), R"({"user":"alice","columns":120})" "\n");
}

// Whatever the service says, no descriptor it sent stays open unless it is the one terminal.
TEST(SocketTest, AnswersWithoutExactlyOneTerminal) {
  struct Case {
    std::string reply;
    int descriptors;
    std::string reason;  // Of a refusal.
    std::string error;   // Of a failure.
  };
  const Case cases[] = {
      {R"({"ok":false,"reason":"that account may not operate TORMEL on this host","allowed":true})",
       0, "that account may not operate TORMEL on this host", ""},
      {R"({"ok":false})", 0, "refused", ""},
      {R"({"ok":false,"reason":"strays"})", 2, "strays", ""},
      {R"({"ok":true,"shell":"/bin/sh"})", 0, "",
       "the helper agreed to open a terminal and did not send one"},
      {R"({"ok":true,"shell":"/bin/sh"})", 2, "",
       "the helper agreed to open a terminal and did not send one"},
      {"what?", 1, "", "the terminal service is unavailable: the helper answered something unreadable"},
      {"", 0, "", "the terminal service is unavailable"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.reply);
    const size_t before = OpenDescriptors();
    {
      ScriptedService service(each.reply.empty() ? "" : each.reply + "\n", each.descriptors);
      Result<Opened> opened = Socket(service.path()).Open(test::Patiently(), "alice", 0, 0);
      if (each.error.empty()) {
        ASSERT_OK(opened);
        EXPECT_FALSE(opened->terminal.valid());
        EXPECT_EQ(opened->reason, each.reason);
      } else {
        EXPECT_THAT(opened, FailsWith(HasSubstr(each.error)));
      }
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

TEST(SocketTest, AMissingServiceIsUnavailable) {
  test::TempDir dir;
  Result<Opened> opened = Socket(dir.Path("none.sock")).Open(test::Patiently(), "alice", 0, 0);
  EXPECT_THAT(opened, FailsAs(ErrTerminalUnavailable));
  EXPECT_THAT(opened, FailsWith(HasSubstr("none.sock")));
}

TEST(ReceivedFDsTest, ControlDataThatDoesNotParseYieldsNothing) {
  alignas(cmsghdr) char control[64] = {};
  auto* part = reinterpret_cast<cmsghdr*>(control);
  part->cmsg_level = SOL_SOCKET;
  part->cmsg_type = SCM_RIGHTS;
  part->cmsg_len = 1000;  // Longer than what is there.
  EXPECT_TRUE(ReceivedFDs(control, sizeof control).empty());
  EXPECT_TRUE(ReceivedFDs(control, 3).empty());
}

}  // namespace
}  // namespace tormel::hostconsole
