#pragma once

#include <string>
#include <string_view>

// The form shared by the API token, session cookies and recovery links: 256 random bits as 43
// characters of URL-safe Base64.
namespace tormel::store {

std::string NewToken();
bool IsWellFormedToken(std::string_view text);

// The SHA-256 of the token's text, in hexadecimal. With that many random bits there is nothing to
// guess, so a plain digest may be stored.
std::string TokenDigest(std::string_view token);

}  // namespace tormel::store
