/*
 * Lists the JSON member names of the QMP greeting and error objects, turns a refusal into an
 * Error, and tells a greeting from other JSON.
 */
#include "internal/qmp/monitor.h"

namespace tormel::qmp {

Error ErrorReply::ToError() const {
  std::string message =
      Class.empty() ? fmt::format("qmp: {}", Desc) : fmt::format("qmp: {}: {}", Class, Desc);
  // The whole reply goes along as the error's detail, so callers can read Class without parsing
  // the text.
  return Error::WithDetail(std::move(message), *this);
}

void ErrorReply::Describe(json::Form& form) {
  form.Field("class", Class);
  form.Field("desc", Desc);
}

void Greeting::Release::Describe(json::Form& form) {
  form.Field("major", Major);
  form.Field("minor", Minor);
  form.Field("micro", Micro);
}

void Greeting::VersionInfo::Describe(json::Form& form) {
  form.Field("qemu", QEMU);
  form.Field("package", Package);
}

void Greeting::Body::Describe(json::Form& form) {
  form.Field("version", Version);
  form.Field("capabilities", Capabilities);
}

void Greeting::Describe(json::Form& form) { form.Field("QMP", QMP); }

// One sign is enough: major 11 passes with an empty package and no capabilities.
bool Greeting::Acceptable() const {
  return !QMP.Version.Package.empty() || !QMP.Capabilities.empty() || QMP.Version.QEMU.Major != 0;
}

}  // namespace tormel::qmp
