// Stands in for the installation's bridge helper in tests. It appends its arguments, NUL-separated
// and ended by a newline, to the file "arguments" beside itself. When the file "refuse" is there,
// it prints that file's text to standard error and exits 1. Otherwise it passes a descriptor over
// the socket given by --fd=: when the file "tap" is there (only in a test's own network namespace),
// a real tap joined to the bridge given by --br=; else one end of a datagram socket pair, which
// takes frames the way a tap does, so that no host bridge is ever touched.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int Fail(const std::string& what) {
  std::cerr << "test bridge helper: " << what << ": " << std::strerror(errno) << "\n";
  return 1;
}

bool SetName(ifreq& request, const std::string& name) {
  if (name.size() >= IFNAMSIZ) return false;
  std::memset(&request, 0, sizeof request);
  std::memcpy(request.ifr_name, name.c_str(), name.size());
  return true;
}

// A tap that is up and a port of `bridge`, or -1.
int JoinedTap(const std::string& bridge) {
  const int tap = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (tap < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (ioctl(tap, TUNSETIFF, &request) != 0) return -1;
  const std::string name = request.ifr_name;
  const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0 || !SetName(request, name)) return -1;
  if (ioctl(control, SIOCGIFFLAGS, &request) != 0) return -1;
  request.ifr_flags |= IFF_UP;
  if (ioctl(control, SIOCSIFFLAGS, &request) != 0) return -1;
  if (ioctl(control, SIOCGIFINDEX, &request) != 0) return -1;
  const int index = request.ifr_ifindex;
  if (!SetName(request, bridge)) return -1;
  request.ifr_ifindex = index;
  if (ioctl(control, SIOCBRADDIF, &request) != 0) return -1;
  close(control);
  return tap;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path self = argv[0];
  const std::filesystem::path dir = self.parent_path();
  {
    std::ofstream arguments(dir / "arguments", std::ios::app);
    for (int i = 0; i < argc; ++i) arguments << argv[i] << (i + 1 < argc ? '\0' : '\n');
  }
  if (std::ifstream refuse(dir / "refuse"); refuse) {
    std::stringstream text;
    text << refuse.rdbuf();
    std::cerr << text.str();
    return 1;
  }

  std::string bridge;
  int socket_fd = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word.starts_with("--br=")) bridge = word.substr(5);
    if (word.starts_with("--fd=")) socket_fd = std::stoi(word.substr(5));
  }
  if (socket_fd < 0) {
    std::cerr << "test bridge helper: no --fd=\n";
    return 1;
  }

  int passed = -1;
  if (std::filesystem::exists(dir / "tap")) {
    passed = JoinedTap(bridge);
    if (passed < 0) return Fail("making a tap on " + bridge);
  } else {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return Fail("socketpair");
    passed = pair[0];
  }

  char byte = 0;
  iovec vector{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &passed, sizeof passed);
  if (sendmsg(socket_fd, &message, 0) != 1) return Fail("sendmsg");
  return 0;
}
