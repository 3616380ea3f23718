// One printed line on standard output, flushed at once (tests and the launcher read it live).
#pragma once

#include <string_view>

namespace tharvik::client {

void print_line(std::string_view line);

}  // namespace tharvik::client
