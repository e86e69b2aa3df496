// One private directory server for a whole test program, up before its first test runs.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <utility>

#include "testbed/directory_server.hpp"

namespace ostrel::support {

// Registered with addDirectoryEnvironment. A server that does not start fails the program
// with slapd's output, and no test runs; the server is stopped after the last test, and
// with the process in any case.
class DirectoryEnvironment : public ::testing::Environment {
 public:
  explicit DirectoryEnvironment(testbed::DirectoryOptions options) : options_(std::move(options)) {}

  void SetUp() override {
    try {
      server_ = std::make_unique<testbed::DirectoryServer>(options_);
    } catch (const std::exception &error) {
      GTEST_FAIL() << error.what();
    }
  }
  void TearDown() override { server_.reset(); }

  testbed::DirectoryServer &server() { return *server_; }

 private:
  testbed::DirectoryOptions options_;
  std::unique_ptr<testbed::DirectoryServer> server_;
};

// At namespace scope: `DirectoryEnvironment *const directory = addDirectoryEnvironment(...);`
inline DirectoryEnvironment *addDirectoryEnvironment(testbed::DirectoryOptions options) {
  return static_cast<DirectoryEnvironment *>(
      ::testing::AddGlobalTestEnvironment(new DirectoryEnvironment(std::move(options))));
}

}  // namespace ostrel::support
