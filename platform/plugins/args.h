// Reading the named arguments of a built-in command, with the command
// channel's refusal texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov::plugins {

class Args {
 public:
  Args(const shell::Payload& payload, std::string_view command)
      : payload_(payload), command_(command) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // Any JSON value; missing keys give null.
  shell::Json value(std::string_view key) const;
  // The raw JSON value, or an error when the key is missing.
  Result<shell::Json> required(std::string_view key) const;

  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  // Nullptr when missing; sets `bytes` when the call carried a byte body.
  const shell::Json* find(std::string_view key, bool& bytes) const;
  Err<std::string> missing(std::string_view key, bool bytes) const;

  const shell::Payload& payload_;
  std::string_view command_;
};

}  // namespace ov::plugins
