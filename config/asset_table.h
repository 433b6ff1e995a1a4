// The asset table: the files served from the client's own origin, built from
// the front-end folder when the client is built (ov_embed_assets). Contents
// stay Brotli-compressed in the program and are decompressed on each lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ov::config {

// A content-security-policy source the shell adds to a page's policy.
struct CspHash {
  enum class Kind { script, style };
  Kind kind = Kind::script;
  std::string_view value;  // e.g. "'sha256-...'"
};

struct AssetEntry {
  std::string_view path;                  // absolute from the origin's root: "/index.html"
  std::span<const unsigned char> brotli;  // the compressed content
  std::size_t size = 0;                   // the decompressed size
  std::span<const CspHash> csp_hashes;    // hashes for this page (empty in this build)
};

class AssetTable {
 public:
  AssetTable() = default;
  // `entries` must be sorted by path without duplicates and outlive the
  // table (they are static data of the program); anything else is a panic.
  explicit AssetTable(std::span<const AssetEntry> entries,
                      std::span<const CspHash> global_csp_hashes = {});

  // Set-up step of the table's interface; there is nothing to prepare.
  void setup() const {}

  // The decompressed content of `path` (exact match), or nothing.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  // Every entry in path order, with its decompressed content.
  void for_each(const std::function<void(std::string_view path, std::vector<std::uint8_t> content)>&
                    visit) const;

  // The hashes the shell adds to the policy of `path` (empty when it has none).
  std::span<const CspHash> csp_hashes(std::string_view path) const;

  // The hashes added to the policy of every page.
  std::span<const CspHash> global_csp_hashes() const { return global_csp_hashes_; }

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  const AssetEntry* find(std::string_view path) const;

  std::span<const AssetEntry> entries_;
  std::span<const CspHash> global_csp_hashes_;
};

// The MIME type to serve `path` with, from its extension (case-insensitive);
// "application/octet-stream" for an unknown or missing extension.
std::string_view mime_type_for_path(std::string_view path);

// The asset table of this build's front-end folder (OV_FRONTEND_DIR).
AssetTable embedded_assets();

}  // namespace ov::config
