#pragma once

#include <memory>
#include <string>

#include "internal/store/database.h"

namespace tormel::store {

// Opens or creates the database, readable by its owner only, and brings its schema up to date. One
// that a newer version has written is refused. ":memory:" and "file:" names go to SQLite as they
// are. The stores of each concern (node_store.h, definition_store.h, ...) work on what it gives.
Result<std::unique_ptr<Database>> Open(const Context& ctx, const std::string& path);

}  // namespace tormel::store
