#include "pkg/domain/console.h"

#include "pkg/base/json_form.h"
#include "pkg/netaddr/netaddr.h"

namespace tormel::domain {

std::string ConsoleEndpoint::String() const {
  const std::optional<netaddr::IP> ip = netaddr::IP::Parse(Address);
  if (ip && !ip->Unmap().is_v4()) return fmt::format("[{}]:{}", Address, Port);
  return fmt::format("{}:{}", Address, Port);
}

bool ConsoleEndpoint::Overlaps(const ConsoleEndpoint& other) const {
  if (Port != other.Port) return false;
  const std::optional<netaddr::IP> mine = netaddr::IP::Parse(Address);
  const std::optional<netaddr::IP> theirs = netaddr::IP::Parse(other.Address);
  if ((mine && mine->IsUnspecified()) || (theirs && theirs->IsUnspecified())) return true;
  if (!mine || !theirs) return Address == other.Address;
  return mine->Unmap() == theirs->Unmap();
}

void ConsoleEndpoint::Describe(json::Form& form) {
  form.Field("address", Address);
  form.Field("port", Port);
  form.OmitEmpty("all_interfaces", AllInterfaces);
}

void ConsoleDevice::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("kind", Kind);
  form.OmitEmpty("devno", DevNo);
  form.Field("listen", Listen);
}

}  // namespace tormel::domain
