// Shared pieces of the database module's implementation files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "persistence/database.h"

namespace tharvik::database::detail {

// One tagged line on standard output, written whole.
void log_line(std::string_view line);

// A connection borrowed from the asynchronous pool for the running operation.
struct AsyncPool;
std::shared_ptr<AsyncPool> current_async_pool();

// A JSON column read: null, empty, unparsable or of the wrong kind gives a new empty list or map.
WireValue json_column(const WireValue& stored, bool want_list);

}  // namespace tharvik::database::detail
