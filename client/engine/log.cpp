/*
 * Writes whole lines under one mutex, so lines printed by different threads never mix.
 */
#include "client/engine/log.h"

#include <cstdio>
#include <mutex>

namespace tharvik::client {

void print_line(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace tharvik::client
