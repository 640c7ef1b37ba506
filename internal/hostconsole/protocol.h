#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/json_fwd.h"

// What tormeld and tormel-consoled say to each other: one line of JSON each way.
namespace tormel::hostconsole {

inline constexpr char kDefaultSocket[] = "/run/tormel/console.sock";

struct Request {
  std::string User;
  // In character cells; the size is set only when both are given.
  uint16_t Columns = 0;
  uint16_t Rows = 0;

  void Describe(json::Form& form);
};

struct Response {
  // True when the master side of a new terminal accompanies this reply.
  bool OK = false;
  std::string Reason;
  std::string Shell;
  // This host opens terminals at all, so a refusal is about the account or a failure.
  bool Allowed = false;

  void Describe(json::Form& form);
};

}  // namespace tormel::hostconsole
