#include "platform/updater/http.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace ov::updater::http {
namespace {

Status curl_ready() {
  static CURLcode result = CURLE_FAILED_INIT;
  static std::once_flag once;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) return fail(curl_easy_strerror(result));
  return ok_status();
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer: its handle, headers and the receiving side.
struct Transfer {
  std::unique_ptr<CURL, EasyDeleter> curl;
  std::unique_ptr<curl_slist, ListDeleter> headers;
  char error[CURL_ERROR_SIZE] = {};
  std::uint64_t max_size = 0;
  std::uint64_t received = 0;
  const Sink* sink = nullptr;
  std::optional<std::string> sink_error;
  bool too_large = false;

  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(self->curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return n;  // not read: only the status counts
    if (n > self->max_size - self->received) {
      self->too_large = true;
      return 0;  // ends the transfer
    }
    self->received += n;
    Status taken = (*self->sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), n));
    if (!taken) {
      self->sink_error = taken.error();
      return 0;
    }
    return n;
  }
};

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// `stall`: how long a transfer may stay below 1 KiB/s; `deadline`: the
// whole request's time, none when zero.
Result<std::unique_ptr<Transfer>> prepare(const std::string& url, const std::string& accept,
                                          std::uint64_t max_size, const std::string& user_agent,
                                          const Sink& sink, std::chrono::seconds stall,
                                          std::chrono::seconds deadline) {
  OV_TRY_STATUS(curl_ready());
  auto transfer = std::make_unique<Transfer>();
  transfer->curl.reset(curl_easy_init());
  if (!transfer->curl) return fail("cannot start an HTTP request: out of memory");
  CURL* c = transfer->curl.get();
  transfer->max_size = max_size;
  transfer->sink = &sink;
  if (!accept.empty()) {
    transfer->headers.reset(curl_slist_append(nullptr, ("Accept: " + accept).c_str()));
  }
  std::string ca_file = env("SSL_CERT_FILE");
  std::string ca_dir = env("SSL_CERT_DIR");
  // The options below cannot fail with this libcurl but for memory.
  bool set =
      curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      (ca_file.empty() || curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str()) == CURLE_OK) &&
      (ca_dir.empty() || curl_easy_setopt(c, CURLOPT_CAPATH, ca_dir.c_str()) == CURLE_OK) &&
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall.count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(deadline.count())) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, transfer->headers.get()) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, transfer->error) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_data) == CURLE_OK &&
      curl_easy_setopt(c, CURLOPT_WRITEDATA, transfer.get()) == CURLE_OK;
  if (!set) return fail("cannot set up an HTTP request");
  return transfer;
}

Result<long> perform(Transfer& transfer) {
  CURLcode rc = curl_easy_perform(transfer.curl.get());
  if (transfer.sink_error) return fail(*transfer.sink_error);
  if (transfer.too_large) return fail("the response is larger than the updater accepts");
  if (rc != CURLE_OK) {
    return fail(transfer.error[0] != '\0' ? std::string(transfer.error)
                                          : std::string(curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(transfer.curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace

Result<Response> get_text(const std::string& url, std::size_t max_size,
                          const std::string& user_agent, std::chrono::seconds deadline) {
  Response response;
  Sink sink = [&](std::span<const std::uint8_t> bytes) -> Status {
    response.body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return ok_status();
  };
  OV_TRY(auto transfer,
         prepare(url, "application/json", max_size, user_agent, sink, deadline, deadline));
  OV_TRY(response.status, perform(*transfer));
  return response;
}

Result<long> get_stream(const std::string& url, const std::string& accept, std::uint64_t max_size,
                        const std::string& user_agent, const Sink& sink,
                        std::chrono::seconds stall) {
  OV_TRY(auto transfer,
         prepare(url, accept, max_size, user_agent, sink, stall, std::chrono::seconds(0)));
  // Larger pieces: fewer writes and hash updates for a large package.
  curl_easy_setopt(transfer->curl.get(), CURLOPT_BUFFERSIZE, 512L * 1024L);
  return perform(*transfer);
}

}  // namespace ov::updater::http
