// Shared set-up of the database tests: a fresh schema per run of the test binary, a helper
// that runs a coroutine to completion, and a fixture that opens the asynchronous pool.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <string>

#include "persistence/database.h"

namespace tharvik::database::testing {

// True when the suite was started with database settings (scripts/test or a sourced .env).
bool db_configured();
// The schema created for this run.
const std::string& test_schema();
// A direct connection to the test schema (autocommit on) for set-up and checks.
std::unique_ptr<Connection> admin();
// Rows that exist in the test schema but were made by another test of the same run.
void clear_tables();

template <class T>
T run(asio::awaitable<T> a) {
  asio::io_context io;
  auto fut = asio::co_spawn(io, std::move(a), asio::use_future);
  io.run();
  return fut.get();
}

// Tests that need the server: skipped with a message when no settings are present.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// Captures what the module prints on standard output during a scope.
class StdoutCapture {
 public:
  StdoutCapture() { ::testing::internal::CaptureStdout(); }
  std::string text() {
    if (!done_) {
      out_ = ::testing::internal::GetCapturedStdout();
      done_ = true;
    }
    return out_;
  }
  ~StdoutCapture() { text(); }

 private:
  bool done_ = false;
  std::string out_;
};

}  // namespace tharvik::database::testing
