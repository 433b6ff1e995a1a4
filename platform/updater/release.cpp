#include "platform/updater/release.h"

#include <nlohmann/json.hpp>

#include "base/version/semver.h"

namespace ov::updater {
namespace {

using nlohmann::json;

Err<std::string> invalid() { return fail(std::string(kInvalidReleaseJson)); }

// An optional member: absent or null gives nothing; a text its value; any
// other type fails.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid();
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> required_text(const json& object, const char* key) {
  OV_TRY(auto value, optional_text(object, key));
  if (!value || value->empty()) return invalid();
  return std::move(*value);
}

}  // namespace

Result<Candidate> read_release(std::string_view document, std::string_view platform_key) {
  if (document.size() > kMaxReleaseDocument) return invalid();
  json doc = json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return invalid();

  Candidate candidate;
  OV_TRY(std::string version, required_text(doc, "version"));
  if (version.front() == 'v') version.erase(0, 1);
  if (!parse_semantic_version(version)) return invalid();
  candidate.version = std::move(version);
  OV_TRY(candidate.notes, optional_text(doc, "notes"));
  OV_TRY(candidate.pub_date, optional_text(doc, "pub_date"));

  const json* source = &doc;
  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return invalid();
    auto entry = platforms->find(std::string(platform_key));
    if (entry == platforms->end() || !entry->is_object()) return invalid();
    source = &*entry;
  }
  OV_TRY(candidate.download_url, required_text(*source, "url"));
  OV_TRY(candidate.signature, required_text(*source, "signature"));
  return candidate;
}

}  // namespace ov::updater
