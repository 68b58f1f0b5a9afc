/*
 * Finds the embedded web interface files by path, inflates their Brotli bytes, and picks a MIME
 * type from the file's extension.
 */
#include "app/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quorvane::app {

const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
  // A linear scan by exact key; with duplicate keys the first wins.
  auto it = std::ranges::find(table_, key, &EmbeddedAsset::key);
  return it == table_.end() ? nullptr : &*it;
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(const EmbeddedAsset& asset) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::unexpected("cannot create a Brotli decoder");
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  std::size_t available_in = asset.brotli.size();
  const std::uint8_t* next_in = asset.brotli.data();
  BrotliDecoderResult result;
  do {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    // Each round, the bytes from the chunk's start up to next_out are what the decoder produced
    // and are appended.
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), chunk.data(), next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string failure;
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    failure = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder));
  } else if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    failure = "truncated or trailing data";
  }
  // The decoder is destroyed on every path before returning.
  BrotliDecoderDestroyInstance(decoder);
  if (!failure.empty()) return std::unexpected("cannot decompress " + std::string(asset.key) + ": " + failure);
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // Suffixes are matched case-sensitively, so "/a.css" is text/css but "/A.CSS" falls to
    // octet-stream.
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace quorvane::app
