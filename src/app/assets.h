// The web interface's files, compressed with Brotli into the program when it
// is built, and looked up by their path ("/index.html", "/assets/...").
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app {

struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

// The table generated from the built interface; defined only in the program.
std::span<const EmbeddedAsset> embedded_asset_table();

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  explicit EmbeddedAssets(std::span<const EmbeddedAsset> table) : table_(table) {}

  // Nullptr for a path that is not one of the keys.
  const EmbeddedAsset* find(std::string_view key) const;
  std::span<const EmbeddedAsset> all() const { return table_; }

 private:
  std::span<const EmbeddedAsset> table_;
};

std::expected<std::vector<std::uint8_t>, std::string> decompress(const EmbeddedAsset& asset);

// The MIME type a file is served with, from its name's extension. Bare types:
// the web view takes the whole text as the type, and with nosniff a style
// sheet must be exactly text/css.
std::string_view content_type_for(std::string_view key);

}  // namespace quorvane::app
