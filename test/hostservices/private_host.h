#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/fd.h"

namespace tormel::test {

// Moves the calling thread, and so whatever it starts, into a mount namespace in which the machine
// cannot be changed: all of its file systems are read-only, the directories that account tools and
// PAM write to are fresh tmpfs mounts, /etc is a copy whose only account is root, and systemctl is
// masked. The constructor throws unless all of that is seen to hold. Needs root.
class PrivateHost {
 public:
  PrivateHost();

  // Fails when the calling thread could reach the machine's own files. Ask before starting anything
  // that changes accounts.
  Status CheckPrivate() const;

  // One of our programs; the build directory itself may be hidden.
  static std::string Program(std::string_view name);

  // RunTool after CheckPrivate.
  std::string Run(std::vector<std::string> argv, std::string_view input = {}) const;

  // Writes a file that everybody may read and run, and returns its path.
  std::string Write(const std::string& path, std::string_view content) const;

 private:
  // Takes the thread back to where it was, also when the constructor throws.
  class WayBack {
   public:
    WayBack();
    ~WayBack();

   private:
    UniqueFd mount_namespace_;
    UniqueFd directory_;
  };

  Status Enter() const;
  void ReplaceAccounts() const;

  WayBack way_back_;
  std::map<std::string, dev_t> machine_devices_;  // What each private directory was on before.
};

}  // namespace tormel::test
