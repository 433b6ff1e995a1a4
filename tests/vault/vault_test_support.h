// Shared by the vault tests: random sources for the faults the OS generator
// cannot be made to show, and short ways to look at command answers.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"
#include "platform/random.h"
#include "src/telegram/connector_vault.h"

namespace ov::telegram::testing {

// The web view the tests' leases belong to.
inline constexpr std::string_view kHolder = "main";

// Hands out the given byte patterns in turn (the last one repeats), or fails
// every draw when given none. Counts the draws.
class ScriptedRandom final : public platform::RandomSource {
 public:
  explicit ScriptedRandom(std::vector<std::uint8_t> patterns = {}, bool failing = false)
      : patterns_(patterns.begin(), patterns.end()), failing_(failing) {}
  platform::RandomStatus fill(std::span<std::uint8_t> out) override {
    ++draws;
    if (failing_) return platform::random_failure(ENOSYS);
    std::uint8_t byte = patterns_.empty() ? 0 : patterns_.front();
    if (patterns_.size() > 1) patterns_.pop_front();
    for (auto& b : out) b = byte;
    return {};
  }
  int draws = 0;

 private:
  std::deque<std::uint8_t> patterns_;
  bool failing_;
};

class ScopedRandom {
 public:
  explicit ScopedRandom(platform::RandomSource& source)
      : previous_(platform::set_random_source_for_testing(&source)) {}
  ~ScopedRandom() { platform::set_random_source_for_testing(previous_); }
  ScopedRandom(const ScopedRandom&) = delete;
  ScopedRandom& operator=(const ScopedRandom&) = delete;

 private:
  platform::RandomSource* previous_;
};

// The error text of a command that must fail ("" and a test failure when it
// answered).
inline std::string refusal(const Result<Json>& answer) {
  EXPECT_FALSE(answer.ok()) << "answered " << (answer.ok() ? answer.value().dump() : "");
  return answer.ok() ? std::string() : answer.error();
}

// The answer of a command that must succeed.
inline Json answer_of(const Result<Json>& answer) {
  EXPECT_TRUE(answer.ok()) << "refused: " << (answer.ok() ? "" : answer.error());
  return answer.ok() ? answer.value() : Json();
}

}  // namespace ov::telegram::testing
