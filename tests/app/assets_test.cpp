// The embedded asset table: lookup by path and Brotli decompression.
#include "app/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace quorvane::app {
namespace {

// Compresses into a buffer of Brotli's worst-case size, then trims it to the size actually
// written. EXPECT rather than ASSERT is used because gtest's ASSERT cannot return from a function
// that returns a value.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, FindsOnlyTheKeysAndDecompressesThem) {
  const std::string page = "<!doctype html><title>x</title>";
  std::string script;
  for (int i = 0; i < 20000; ++i) script += "console.log(" + std::to_string(i) + ");\n";  // several output chunks
  const auto page_bytes = compress(page);
  const auto script_bytes = compress(script);
  // Each entry pairs a request path with its compressed bytes, and the lookup object is built over
  // this table.
  const EmbeddedAsset table[] = {{"/index.html", page_bytes}, {"/assets/index-abc.js", script_bytes}};
  EmbeddedAssets assets(table);

  // Lookup is exact: no leading-slash-less form, prefix, trailing slash, shorter extension or
  // other case matches a key.
  for (const char* missing : {"/", "index.html", "/index.htm", "/assets/", "/assets/index-abc.js/", "/INDEX.HTML"}) {
    EXPECT_EQ(assets.find(missing), nullptr) << missing;
  }
  const EmbeddedAsset* found = assets.find("/assets/index-abc.js");
  ASSERT_NE(found, nullptr);
  auto decompressed = decompress(*found);
  ASSERT_TRUE(decompressed.has_value()) << decompressed.error();
  EXPECT_EQ(std::string(decompressed->begin(), decompressed->end()), script);
  auto index = decompress(*assets.find("/index.html"));
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(std::string(index->begin(), index->end()), page);
}

TEST(EmbeddedAssets, BrokenOrTruncatedDataFails) {
  const auto bytes = compress(std::string(5000, 'a') + "tail");
  // Cutting the last two bytes leaves the Brotli stream unfinished.
  const std::vector<std::uint8_t> truncated(bytes.begin(), bytes.end() - 2);
  std::vector<std::uint8_t> trailing = bytes;
  // A complete stream followed by an extra byte must also be rejected, not just decoded up to its
  // end.
  trailing.push_back(0);
  // Four 0xff bytes are not a valid Brotli stream at all.
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  for (const std::vector<std::uint8_t>* data :
       std::initializer_list<const std::vector<std::uint8_t>*>{&truncated, &trailing, &garbage}) {
    auto result = decompress(EmbeddedAsset{"/index.html", *data});
    ASSERT_FALSE(result.has_value());
    // Every failure names the asset's path in the same prefix.
    EXPECT_TRUE(result.error().starts_with("cannot decompress /index.html: ")) << result.error();
  }
}

TEST(EmbeddedAssets, ServesKnownTypesBare) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-abc.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/index-abc.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/logo.svg"), "image/svg+xml");
  // Any other extension falls back to a generic binary type, and no charset parameter is added to
  // any type.
  EXPECT_EQ(content_type_for("/assets/blob"), "application/octet-stream");
}

}  // namespace
}  // namespace quorvane::app
