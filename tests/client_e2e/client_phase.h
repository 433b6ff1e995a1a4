// The fixture of every phase (phase_runner.h): the phase's one start of the
// client, built once per process. Every test file of this binary names its
// phases `ClientPhase.<name>`.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "tests/client_e2e/phase_runner.h"
#include "tests/client_e2e/real_client.h"

namespace ov::client_e2e {

class ClientPhase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (current_phase().empty()) GTEST_SKIP() << "runs only as a phase of another test";
    auto started = RealClient::start();
    ASSERT_TRUE(started) << started.error();
    client_ = *started;
  }
  // The client is never taken down (it lives as long as the process), but
  // its threads end before static objects go after `main`.
  void TearDown() override {
    if (client_ != nullptr) client_->app().stop_threads();
  }
  RealClient& client() { return *client_; }
  json session_key() { return client().js("return localStorage.getItem('ov.session')"); }
  std::size_t calls_of(std::string_view command) {
    std::size_t n = 0;
    for (const auto& call : client().calls()) n += call.command == command ? 1 : 0;
    return n;
  }

 private:
  RealClient* client_ = nullptr;
};

}  // namespace ov::client_e2e
