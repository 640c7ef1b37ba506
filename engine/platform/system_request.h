#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Changes to the whole machine that any thread may ask for and the main loop carries out. Tests
// without a main loop take the requests themselves.
namespace tormel::engine {

enum class ShutdownCause {
  kGuestShutdown,
  kPowerdown,
  kQmpQuit,
  kQmpSystemReset,
  kHostSignal,
  kGuestReset,
};

// Where a processor stood when the guest gave up.
struct GuestPanic {
  uint32_t core = 0;
  uint64_t psw_mask = 0;
  uint64_t psw_address = 0;
  std::string reason;  // such as "disabled-wait"
};

void request_shutdown(ShutdownCause cause);
void request_guest_panic(GuestPanic panic);
// A reset of the whole machine, as QMP system_reset makes one; under -no-reboot the engine ends
// instead. The guest asks for it to load a new system.
void request_reset(ShutdownCause cause);

// Each returns the outstanding request, if any, and forgets it.
std::optional<ShutdownCause> take_shutdown_request();
std::optional<GuestPanic> take_guest_panic();
std::optional<ShutdownCause> take_reset_request();

}  // namespace tormel::engine
