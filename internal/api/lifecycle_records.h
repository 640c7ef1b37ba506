#pragma once

#include "internal/api/endpoints.h"
#include "internal/api/json_io.h"
#include "internal/http/request.h"

// What the lifecycle routes and the record routes of an Execution Space share.
namespace tormel::api {

// The record routes (lifecycle_records.cpp), added by AddLifecycleHandlers.
void AddRecordHandlers(Server& server, HandlerMap& handlers);

// Whether the request declares a body of at least one byte. Optional bodies are read only then,
// so a body sent without a length counts as none.
bool DeclaresLength(const http::Request& request);

// Decodes the body into `target` when the request declares one; otherwise leaves it as it is.
template <class T>
bool DecodeOptional(http::ResponseWriter& response, http::Request& request, T& target) {
  return !DeclaresLength(request) || Decode(response, request, target);
}

// Each run of bytes that are not UTF-8 becomes one U+FFFD.
std::string CollapseInvalidUTF8(std::string_view bytes);

}  // namespace tormel::api
