/*
 * Serves a path-sorted table of Brotli-compressed assets and maps paths to content types. The
 * constructor checks that entries rise strictly by path, which the binary search in `find` depends
 * on. `get` and `for_each` decompress into a fresh buffer on every call and panic when the output
 * is not exactly the recorded size. The table only views the spans it is given, so their storage
 * must outlive it.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/common/panic.h"

namespace ov::config {
namespace {

// The buffer is sized to the recorded size. `decoded` goes in as the capacity and comes back as
// the bytes written.
std::vector<std::uint8_t> decompress(const AssetEntry& entry) {
  std::vector<std::uint8_t> content(entry.size);
  std::uint8_t scratch = 0;  // BrotliDecoderDecompress wants a buffer even for empty output
  std::size_t decoded = entry.size;
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &decoded,
                              content.empty() ? &scratch : content.data());
  // Decoding must succeed in full and fill exactly `entry.size` bytes, so a stream that decodes to
  // fewer bytes still panics.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
    panic("asset " + std::string(entry.path) + " does not decompress to its recorded size");
  }
  return content;
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries,
                       std::span<const CspHash> global_csp_hashes)
    : entries_(entries), global_csp_hashes_(global_csp_hashes) {
  // `>=` finds the first pair that is not strictly ascending, so duplicate paths panic too; the
  // message names the earlier entry of the pair.
  const auto out_of_order =
      std::adjacent_find(entries_.begin(), entries_.end(),
                         [](const AssetEntry& a, const AssetEntry& b) { return a.path >= b.path; });
  if (out_of_order != entries_.end()) {
    panic("asset table entries are not sorted by path at " + std::string(out_of_order->path));
  }
}

// `lower_bound` lands on the first entry not below `path`, which is then checked for equality.
// With "a.css" and "b.js", looking up "b" lands on "b.js" and returns null.
const AssetEntry* AssetTable::find(std::string_view path) const {
  const auto it = std::lower_bound(
      entries_.begin(), entries_.end(), path,
      [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  return it != entries_.end() && it->path == path ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const AssetEntry* entry = find(path);
  // An unknown path gives `nullopt`, while a known empty asset gives an empty vector, so callers
  // can tell the two apart.
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry);
}

void AssetTable::for_each(
    const std::function<void(std::string_view, std::vector<std::uint8_t>)>& visit) const {
  // Entries are visited in path order, and each decompressed buffer is handed to the visitor by
  // value.
  for (const AssetEntry& entry : entries_) visit(entry.path, decompress(entry));
}

std::span<const CspHash> AssetTable::csp_hashes(std::string_view path) const {
  const AssetEntry* entry = find(path);
  // An unknown path and an asset with no hashes both give an empty span.
  return entry == nullptr ? std::span<const CspHash>{} : entry->csp_hashes;
}

std::string_view mime_type_for_path(std::string_view path) {
  // The extensions must stay in ascending order for the `lower_bound` below; "webm" sorts before
  // "webmanifest" because it is a prefix of it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kTypes{{
      {"avif", "image/avif"},       {"css", "text/css"},
      {"gif", "image/gif"},         {"htm", "text/html"},
      {"html", "text/html"},        {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
      {"js", "text/javascript"},    {"json", "application/json"},
      {"map", "application/json"},  {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},        {"mp4", "video/mp4"},
      {"oga", "audio/ogg"},         {"ogg", "audio/ogg"},
      {"otf", "font/otf"},          {"pdf", "application/pdf"},
      {"png", "image/png"},         {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},          {"txt", "text/plain"},
      {"wasm", "application/wasm"}, {"wav", "audio/wav"},
      {"webm", "video/webm"},       {"webmanifest", "application/manifest+json"},
      {"webp", "image/webp"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"xml", "application/xml"},
  }};
  constexpr std::string_view kDefault = "application/octet-stream";

  // Only the part after the last slash is searched, so a dot in a directory such as "dir.v2/file"
  // is not taken as an extension.
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return kDefault;  // ".hidden" has no extension
  // A trailing dot, as in "file.", leaves an empty extension, which matches no entry and falls to
  // the default.
  std::string extension(name.substr(dot + 1));
  // Only ASCII letters are lowercased, without the locale, so "PHOTO.JPG" looks up "jpg" and gives
  // image/jpeg.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  const auto it =
      std::lower_bound(kTypes.begin(), kTypes.end(), extension,
                       [](const auto& type, const std::string& key) { return type.first < key; });
  return it != kTypes.end() && it->first == extension ? it->second : kDefault;
}

}  // namespace ov::config
