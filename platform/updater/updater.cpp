// The updater's check and download: release document, endpoint fields,
// streamed download with the signature verified before anything is kept.
#include "platform/updater.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/fs/data_file.h"
#include "base/url/url.h"
#include "base/version/version.h"
#include "platform/updater/http.h"
#include "platform/updater/install.h"
#include "platform/updater/minisign.h"
#include "platform/updater/posix_file.h"
#include "platform/updater/release.h"

namespace ov::updater {

using fs::UniqueFd;
namespace {

// Packages larger than this are refused while they download.
constexpr std::uint64_t kMaxPackageSize = std::uint64_t{2} << 30;

bool is_https(std::string_view address) {
  auto parsed = url::parse(address);
  return parsed && parsed->scheme() == "https";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Writes all of `bytes` to `fd`.
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("cannot write the downloaded package", errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return ok_status();
}

// The legacy form signs the file itself: verified over a read-only mapping
// of the finished file, not a copy on the heap.
Status verify_mapped(int fd, std::uint64_t size, const minisign::Signature& signature,
                     const minisign::PublicKey& key) {
  if (size == 0) return minisign::verify(signature, key, {});
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail(os_error("cannot read the downloaded package", errno));
  ::madvise(map, size, MADV_SEQUENTIAL);
  Status verified =
      minisign::verify(signature, key, std::span(static_cast<const std::uint8_t*>(map), size));
  ::munmap(map, size);
  return verified;
}

// A whole number of seconds above 0 from the optional "timeouts" member.
Result<std::chrono::seconds> timeout(const nlohmann::json& settings, const char* key,
                                     std::chrono::seconds fallback) {
  auto timeouts = settings.find("timeouts");
  if (timeouts == settings.end()) return fallback;
  auto value = timeouts->is_object() ? timeouts->find(key) : timeouts->end();
  if (timeouts->is_object() && value == timeouts->end()) return fallback;
  if (!timeouts->is_object() || !value->is_number_integer() || value->get<std::int64_t>() <= 0 ||
      value->get<std::int64_t>() > 86400) {
    return fail(std::string("the updater's timeouts must be whole seconds above 0"));
  }
  return std::chrono::seconds(value->get<std::int64_t>());
}

// The signed version: the trusted comment's "version" field, which must be
// the release document's version and newer than the running one.
Status check_signed_version(const minisign::Signature& signature, const Candidate& candidate,
                            const std::string& current) {
  auto version = minisign::trusted_field(signature.trusted_comment, "version");
  if (!version || *version != candidate.version || !version_is_less(current, *version)) {
    return fail(std::string(kSignatureFailed));
  }
  return ok_status();
}

}  // namespace

Package::Package(Package&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      file_(std::move(other.file_)),
      size_(other.size_),
      lock_(std::exchange(other.lock_, -1)) {}

Package::~Package() {
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  if (lock_ >= 0) ::close(lock_);
}

struct Updater::Impl {
  std::vector<std::string> endpoints;
  minisign::PublicKey key;
  Installation installation;
  std::string user_agent;
  std::chrono::seconds release_deadline{60};
  std::chrono::seconds download_stall{60};
};

Updater::Updater(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Updater::~Updater() = default;

Result<std::unique_ptr<Updater>> Updater::build(const nlohmann::json& settings,
                                                Installation installation) {
  auto impl = std::make_unique<Impl>();
  auto endpoints = settings.is_object() ? settings.find("endpoints") : settings.end();
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
    return fail("the updater has no endpoint configured");
  }
  for (const auto& endpoint : *endpoints) {
    if (!endpoint.is_string()) return fail("the updater has no endpoint configured");
    impl->endpoints.push_back(endpoint.get<std::string>());
  }
  auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return fail("the updater has no public key configured");
  }
  OV_TRY(impl->key, minisign::read_public_key(pubkey->get<std::string>()));
  OV_TRY(impl->release_deadline, timeout(settings, "release", impl->release_deadline));
  OV_TRY(impl->download_stall, timeout(settings, "downloadStall", impl->download_stall));
  impl->user_agent = "Orvella/" + installation.current_version + " (" + installation.target + "; " +
                     installation.arch + ")";
  impl->installation = std::move(installation);
  return std::unique_ptr<Updater>(new Updater(std::move(impl)));
}

std::string Updater::fill_endpoint(std::string_view endpoint_template,
                                   const Installation& installation, std::string_view bundle_type) {
  std::string text(endpoint_template);
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"target", installation.target},
      {"arch", installation.arch},
      {"current_version", installation.current_version},
      {"bundle_type", bundle_type}};
  for (const auto& [name, value] : fields) {
    std::string encoded = url::percent_encode(value, url::EncodeSet::kComponent);
    std::string n(name);
    replace_all(text, "{{" + n + "}}", encoded);
    replace_all(text, "%7B%7B" + n + "%7D%7D", encoded);
    replace_all(text, "%7b%7b" + n + "%7d%7d", encoded);
  }
  return text;
}

Result<std::optional<Candidate>> Updater::check() const {
  const Installation& self = impl_->installation;
  const std::string kind = bundle_type(self.folder);
  std::string last_error(kInvalidReleaseJson);
  for (const auto& endpoint : impl_->endpoints) {
    std::string address = fill_endpoint(endpoint, self, kind);
    if (!is_https(address)) return fail(std::string(kInsecureEndpoint));
    auto response =
        http::get_text(address, kMaxReleaseDocument, impl_->user_agent, impl_->release_deadline);
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (response->status == 204) return std::optional<Candidate>();
    if (response->status < 200 || response->status > 299) {
      last_error = std::string(kInvalidReleaseJson);
      continue;
    }
    auto release = read_release(response->body, self.target + "-" + self.arch);
    if (!release) {
      last_error = release.error();
      continue;
    }
    if (!version_is_less(self.current_version, release->version)) {
      return std::optional<Candidate>();
    }
    if (!is_https(release->download_url)) return fail(std::string(kInsecureEndpoint));
    return std::optional<Candidate>(std::move(release).value());
  }
  return fail(last_error);
}

Result<Package> Updater::download(const Candidate& candidate) const {
  if (!is_https(candidate.download_url)) return fail(std::string(kInsecureEndpoint));
  OV_TRY(minisign::Signature signature, minisign::read_signature(candidate.signature));
  OV_TRY_STATUS(minisign::check_key(signature, impl_->key));
  // The trusted comment verifies without the package: a package signed as
  // another version is refused before a byte of it is fetched.
  OV_TRY_STATUS(minisign::verify_trusted_comment(signature, impl_->key));
  OV_TRY_STATUS(check_signed_version(signature, candidate, impl_->installation.current_version));

  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(std::string(kNoTempDir));
  std::string pattern = (temp / (std::string(kDownloadPrefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::string(kNoTempDir));
  TempFolder folder(pattern);
  // Held until the package goes: another start's clean-up leaves it alone.
  UniqueFd lock(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (lock.valid()) (void)::flock(lock.get(), LOCK_EX | LOCK_NB);
  const std::filesystem::path file = folder.path() / "package.tar.gz";

  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(os_error("cannot store the downloaded package", errno));

  const bool prehashed = signature.algorithm == minisign::Algorithm::prehashed;
  minisign::Prehash hash;
  std::uint64_t size = 0;
  http::Sink sink = [&](std::span<const std::uint8_t> bytes) -> Status {
    OV_TRY_STATUS(write_all(fd.get(), bytes));
    if (prehashed) hash.update(bytes);
    size += bytes.size();
    return ok_status();
  };
  OV_TRY(long status,
         http::get_stream(candidate.download_url, "application/octet-stream", kMaxPackageSize,
                          impl_->user_agent, sink, impl_->download_stall));
  if (status < 200 || status > 299) {
    return fail(std::string(kDownloadStatus) + std::to_string(status));
  }

  if (prehashed) {
    auto digest = hash.finish();
    OV_TRY_STATUS(minisign::verify(signature, impl_->key, digest));
  } else {
    OV_TRY_STATUS(verify_mapped(fd.get(), size, signature, impl_->key));
  }
  return Package(folder.release(), file, size, lock.release());
}

Status Updater::installable() const { return check_installable(impl_->installation); }

Status Updater::install(const Package& package) const {
  return install_package(package, impl_->installation);
}

}  // namespace ov::updater
