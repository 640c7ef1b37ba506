/*
 * Attaches a reason by wrapping the error in a new one with the same message, so the original's
 * class can still be recognised.
 */
#include "cmd/tormel-authd/refusal.h"

namespace tormel::authd {
namespace {

struct Reason {
  std::string text;
};

}  // namespace

Error WithReason(const Error& error, std::string reason) {
  return Error::WithDetail(error.message(), Reason{std::move(reason)}, {error});
}

std::string ReasonOf(const Error& error) {
  const Reason* reason = error.As<Reason>();
  return reason ? reason->text : "";
}

}  // namespace tormel::authd
