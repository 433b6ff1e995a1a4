// HTTPS GETs for the updater, over libcurl.
//
// Only https, also for redirects (at most 5). The server's certificate is
// verified against the system's CA store, or against the files the standard
// `SSL_CERT_FILE` / `SSL_CERT_DIR` variables name; nothing turns the
// verification off. Errors are libcurl's own texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/common/result.h"

namespace ov::updater::http {

struct Response {
  long status = 0;
  std::string body;  // for a status of 200 to 299 only
};

// A small document (at most `max_size` bytes of body; more fails), within
// `deadline` for the whole request, redirects included.
Result<Response> get_text(const std::string& url, std::size_t max_size,
                          const std::string& user_agent, std::chrono::seconds deadline);

// A large body handed to `sink` as it arrives, when the status is 200 to
// 299 (other bodies are not read); a sink error or more than `max_size`
// bytes ends the transfer with that error, and so does a transfer that
// stays below 1 KiB/s for `stall`. Returns the status.
using Sink = std::function<Status(std::span<const std::uint8_t> bytes)>;
Result<long> get_stream(const std::string& url, const std::string& accept, std::uint64_t max_size,
                        const std::string& user_agent, const Sink& sink,
                        std::chrono::seconds stall);

}  // namespace ov::updater::http
