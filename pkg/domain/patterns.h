#pragma once

#include <string_view>

namespace tormel::domain {

// The forms that text fields must have.
enum class Pattern {
  kID,
  kUUID,
  kLockReason,
  kDisplayName,
  kFileName,
  kDevNo,
  kS370DevNo,
  kHostInterface,
  kMAC,
  kHostname,
  kGuestUser,
  kLoadParameter,
  kHostOrAddress,
  kCPUList,
  kISCSIName,
  kPortal,
  kLUN,
  kISCSIUser,
  kVolumeName,
};

// True when the whole text has that form. Takes time linear in the text.
bool Matches(Pattern pattern, std::string_view text);

inline bool ValidID(std::string_view text) { return Matches(Pattern::kID, text); }
inline bool ValidUUID(std::string_view text) { return Matches(Pattern::kUUID, text); }
inline bool ValidISCSIUser(std::string_view text) { return Matches(Pattern::kISCSIUser, text); }

}  // namespace tormel::domain
