/*
 * Maps external and internal networks to and from their JSON keys, with one Describe per type
 * serving both directions.
 */
#include "pkg/domain/network.h"

#include "pkg/base/json_form.h"

namespace tormel::domain {

void ExternalNetwork::Describe(json::Form& form) {
  form.Field("id", ID);
  form.OmitEmpty("uuid", UUID);
  form.Field("name", Name);
  form.OmitEmpty("description", Description);
  form.Field("kind", Kind);
  form.OmitEmpty("bridge", Bridge);
  form.OmitEmpty("host_interface", HostInterface);
}

// The segment is written even when it is 0, while an MTU of 0 is left out.
void InternalNetwork::Describe(json::Form& form) {
  form.Field("id", ID);
  form.OmitEmpty("uuid", UUID);
  form.Field("name", Name);
  form.OmitEmpty("description", Description);
  form.Field("segment", Segment);
  form.OmitEmpty("mtu", MTU);
}

}  // namespace tormel::domain
