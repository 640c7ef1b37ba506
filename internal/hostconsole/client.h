#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/fd.h"

// The daemon's side of tormel-consoled: one connection per terminal.
namespace tormel::hostconsole {

inline constexpr ErrorClass ErrTerminalUnavailable{"the terminal service is unavailable"};

// What the service gave: a terminal, or the reason it refused one.
struct Opened {
  // The master side of the terminal; not valid when the service refused.
  UniqueFd terminal;
  std::string reason;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Asks for a login shell of `user` on a new terminal. Fails when the service cannot be asked or
  // answers wrongly; a refusal is an answer.
  virtual Result<Opened> Open(const Context& ctx, std::string_view user, uint16_t columns,
                              uint16_t rows) const = 0;
};

// Immutable; any number of threads may call it at once.
class Socket : public Opener {
 public:
  // Empty means kDefaultSocket.
  explicit Socket(std::string path = {});

  Result<Opened> Open(const Context& ctx, std::string_view user, uint16_t columns,
                      uint16_t rows) const override;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The descriptors of every SCM_RIGHTS message in ancillary data, in order; none when it does not
// parse. The caller owns them.
std::vector<UniqueFd> ReceivedFDs(const void* control, size_t length);

}  // namespace tormel::hostconsole
