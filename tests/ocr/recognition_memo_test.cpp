// The recognition memo: what identifies a raster and a rendered page of a
// file, what is kept and for how long, with a counting stand-in for the
// recognizer; and the keyed hash against its reference values.
#include "ocr/recognition_memo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

namespace quorvane {
namespace {

// A raster whose pixels all differ from those of rasters of other seeds.
PageRaster raster(int seed, int width = 8, int height = 4) {
  PageRaster r;
  r.px_width = width;
  r.px_height = height;
  r.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::size_t i = 0; i < r.rgba.size(); ++i)
    r.rgba[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed) * 31);
  r.width_pt = 612;
  r.height_pt = 792;
  r.geometry = PageGeometry{0, 0, 612, 792, 0};
  return r;
}

// Stands in for the recognizer: words that tell which raster they were read
// from (its first bytes and its size), and a count of the calls.
struct CountingRecognizer {
  std::atomic<int> calls{0};

  OcrResult operator()(const PageRaster& r) {
    ++calls;
    std::string text = std::to_string(r.px_width) + "x" + std::to_string(r.px_height);
    for (std::size_t i = 0; i < std::min<std::size_t>(r.rgba.size(), 6); ++i)
      text.append(".").append(std::to_string(r.rgba[i]));
    return std::vector<OcrWord>{{text, 1, 2, 3, 4, 0.5f}, {"second", r.width_pt, r.height_pt, 0, 0, 0.25f}};
  }

  std::function<OcrResult(const PageRaster&)> as_function() {
    return [this](const PageRaster& r) { return (*this)(r); };
  }
};

TEST(RecognitionMemo, ReadsEveryChangedRasterAgainAndAnUnchangedOneNever) {
  struct Case {
    const char* name;
    std::function<void(PageRaster&)> change;
    bool read_again;
  };
  const Case cases[] = {
      {"the same raster again", [](PageRaster&) {}, false},
      {"a copy of the same raster", [](PageRaster& r) { r = PageRaster(r); }, false},
      {"one pixel byte changed", [](PageRaster& r) { r.rgba[17] ^= 1; }, true},
      {"the last pixel byte changed", [](PageRaster& r) { r.rgba.back() ^= 0x80; }, true},
      {"the same bytes as another size", [](PageRaster& r) { std::swap(r.px_width, r.px_height); }, true},
      {"a byte past the image", [](PageRaster& r) { r.rgba.push_back(0); }, true},
      {"page width", [](PageRaster& r) { r.width_pt = 595; }, true},
      {"page height", [](PageRaster& r) { r.height_pt = 842; }, true},
      {"visible box", [](PageRaster& r) { r.geometry.left = 10; }, true},
      {"turned a quarter", [](PageRaster& r) { r.geometry.rotation = 1; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecognitionMemo memo(1 << 20);
    CountingRecognizer fresh;
    const PageRaster first = raster(1);
    const OcrResult first_words = memo.recognize(first, fresh.as_function());
    PageRaster second = first;
    c.change(second);
    const OcrResult second_words = memo.recognize(second, fresh.as_function());

    EXPECT_EQ(fresh.calls.load(), c.read_again ? 2 : 1);
    EXPECT_EQ(memo.key_of(first) != memo.key_of(second), c.read_again);
    // Whatever the memo answers is what recognizing that raster gives.
    CountingRecognizer reference;
    EXPECT_EQ(first_words, reference(first));
    EXPECT_EQ(second_words, reference(second));
    EXPECT_EQ(memo.counts().entries, c.read_again ? 2u : 1u);
  }
}

TEST(RecognitionMemo, RemembersNoFailure) {
  const OcrError failures[] = {OcrError::cancelled(), OcrError::engine_error("busy"), OcrError::engine_panicked()};
  for (const OcrError& failure : failures) {
    SCOPED_TRACE(failure.message());
    RecognitionMemo memo(1 << 20);
    int calls = 0;
    auto fails_once = [&](const PageRaster&) -> OcrResult {
      if (++calls == 1) return std::unexpected(failure);
      return std::vector<OcrWord>{{"words", 0, 0, 1, 1, 0.9f}};
    };
    const PageRaster page = raster(2);
    EXPECT_EQ(memo.recognize(page, fails_once), OcrResult(std::unexpected(failure)));
    EXPECT_EQ(memo.counts().entries, 0u);
    OcrResult again = memo.recognize(page, fails_once);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->front().text, "words");
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(memo.recognize(page, fails_once).has_value());
    EXPECT_EQ(calls, 2);
  }
}

TEST(RecognitionMemo, LetsTheLeastRecentlyUsedGoBeyondItsBudget) {
  CountingRecognizer fresh;
  // Find what one page costs, then allow a little more than two.
  RecognitionMemo probe(1 << 20);
  probe.recognize(raster(0), fresh.as_function());
  const std::size_t one_page = probe.counts().bytes;
  ASSERT_GT(one_page, 0u);

  RecognitionMemo memo(one_page * 2 + one_page / 2);
  const PageRaster a = raster(1), b = raster(2), c = raster(3);
  auto recognize = [&](const PageRaster& r) {
    const int before = fresh.calls.load();
    memo.recognize(r, fresh.as_function());
    return fresh.calls.load() > before;  // true when it was read afresh
  };
  EXPECT_TRUE(recognize(a));
  EXPECT_TRUE(recognize(b));
  EXPECT_FALSE(recognize(a));  // a is now the most recently used
  EXPECT_TRUE(recognize(c));  // no room for three: b goes
  EXPECT_LE(memo.counts().bytes, one_page * 2 + one_page / 2);
  EXPECT_EQ(memo.counts().entries, 2u);
  EXPECT_FALSE(recognize(a));
  EXPECT_FALSE(recognize(c));
  EXPECT_TRUE(recognize(b));

  // A page bigger than the whole budget is never kept, and pushes nothing out.
  RecognitionMemo tiny(one_page / 2);
  EXPECT_TRUE([&] {
    const int before = fresh.calls.load();
    tiny.recognize(a, fresh.as_function());
    tiny.recognize(a, fresh.as_function());
    return fresh.calls.load() == before + 2;
  }());
  EXPECT_EQ(tiny.counts().entries, 0u);
}

TEST(RecognitionMemo, SharedByManyThreads) {
  RecognitionMemo memo(1 << 20);
  CountingRecognizer fresh;
  constexpr int kThreads = 8, kRounds = 50, kRasters = 5;
  std::vector<PageRaster> rasters;
  for (int i = 0; i < kRasters; ++i) rasters.push_back(raster(i));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CountingRecognizer reference;
      for (int round = 0; round < kRounds; ++round) {
        const PageRaster& r = rasters[static_cast<std::size_t>((round + t) % kRasters)];
        if (memo.recognize(r, fresh.as_function()) != reference(r)) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  const RecognitionMemo::Counts counts = memo.counts();
  EXPECT_EQ(counts.entries, static_cast<std::size_t>(kRasters));
  EXPECT_EQ(counts.hits + counts.misses, static_cast<std::size_t>(kThreads * kRounds));
  EXPECT_EQ(static_cast<std::size_t>(fresh.calls.load()), counts.misses);
}

// Bytes that repeat nowhere (xorshift), so no two pieces are alike.
std::string document_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

// The digest of a file follows its bytes alone: not its name, not when it
// was written, and any change, anywhere, in a small file or one read in
// several pieces at once, gives another.
TEST(RecognitionMemo, TheDigestOfAFileIsThatOfItsBytes) {
  const testing::TempDir dir;
  const RecognitionMemo memo(1 << 20);
  struct Case {
    const char* name;
    std::size_t size;
    std::function<void(std::string&)> change;
    bool same;
  };
  constexpr std::size_t kLarge = 9u << 20;  // more than two pieces
  const Case cases[] = {
      {"the same bytes", 1000, [](std::string&) {}, true},
      {"the first byte changed", 1000, [](std::string& b) { b.front() ^= 1; }, false},
      {"the last byte changed", 1000, [](std::string& b) { b.back() ^= 0x80; }, false},
      {"one byte more", 1000, [](std::string& b) { b.push_back('\0'); }, false},
      {"one byte fewer", 1000, [](std::string& b) { b.pop_back(); }, false},
      {"nothing instead of one zero byte", 1, [](std::string& b) { b.clear(); }, false},
      {"a large file again", kLarge, [](std::string&) {}, true},
      {"a large file changed in its first piece", kLarge, [](std::string& b) { b[5] ^= 1; }, false},
      {"a large file changed in its last piece", kLarge, [](std::string& b) { b[kLarge - 2] ^= 1; }, false},
      {"two pieces of a large file swapped", kLarge,
       [](std::string& b) { std::swap_ranges(b.begin(), b.begin() + (4 << 20), b.begin() + (4 << 20)); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = document_bytes(c.size);
    const auto first = memo.digest_file(dir.write("first.pdf", bytes));
    c.change(bytes);
    const auto second = memo.digest_file(dir.write("second.pdf", bytes));
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(first->digest == second->digest, c.same);
  }
  EXPECT_EQ(memo.digest_file(dir.write("first.pdf", "%PDF-1.7"))->digest,
            memo.digest_file(dir.write("first.pdf", "%PDF-1.7"))->digest);
  EXPECT_FALSE(memo.digest_file(dir.path() / "missing.pdf").has_value());
}

// A page rendered from a file shows the digested bytes only while nothing
// has written to the file or put another in its place.
TEST(RecognitionMemo, ADigestStaysCurrentUntilTheFileIsWrittenOrReplaced) {
  const testing::TempDir dir;
  const RecognitionMemo memo(1 << 20);
  const std::filesystem::path path = dir.write("doc.pdf", document_bytes(5000));
  const auto digest = memo.digest_file(path);
  ASSERT_TRUE(digest.has_value()) << digest.error();
  EXPECT_TRUE(digest->still_current());

  std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
  EXPECT_FALSE(digest->still_current());

  const auto again = memo.digest_file(path);
  ASSERT_TRUE(again.has_value());
  const std::filesystem::path other = dir.write("other.pdf", document_bytes(5001));
  std::filesystem::rename(other, path);
  EXPECT_FALSE(again->still_current());
  std::filesystem::remove(path);
  EXPECT_FALSE(again->still_current());
}

// Each part of a rendered page's key decides it.
TEST(RecognitionMemo, ARenderedPageIsKeyedByDocumentPageScaleAndFlags) {
  const RecognitionMemo memo(1 << 20);
  const PageRenderKey page{Digest128{1, 2}, 3, 150.0f / 72.0f, 0x11};
  const Digest128 key = memo.key_of(page);
  EXPECT_EQ(memo.key_of(PageRenderKey(page)), key);
  const std::function<void(PageRenderKey&)> changes[] = {
      [](PageRenderKey& k) { k.document.low ^= 1; },
      [](PageRenderKey& k) { k.document.high ^= 1u << 31; },
      [](PageRenderKey& k) { k.page = 4; },
      [](PageRenderKey& k) { k.scale = 200.0f / 72.0f; },
      [](PageRenderKey& k) { k.render_flags = 0x10; },
  };
  for (const auto& change : changes) {
    PageRenderKey other = page;
    change(other);
    EXPECT_NE(memo.key_of(other), key);
  }
  // Another memo, another hash key: nothing carries over between them.
  EXPECT_NE(RecognitionMemo(1 << 20).key_of(page), key);

  // Words are found under the key they were remembered with, and counted.
  RecognitionMemo words(1 << 20);
  const Digest128 remembered = words.key_of(page);
  EXPECT_FALSE(words.find_rendered(remembered).has_value());
  words.remember_rendered(remembered, {{"word", 1, 2, 3, 4, 0.5f}});
  const auto found = words.find_rendered(remembered);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->front().text, "word");
  EXPECT_EQ(words.counts().render_hits, 1u);
  EXPECT_EQ(words.counts().render_misses, 1u);
  EXPECT_EQ(words.counts().hits + words.counts().misses, 0u);
}

// SipHash-2-4-128 reference values: key 00 01 .. 0f, message 00 01 .. n-1.
TEST(SipHash128, MatchesTheReferenceValuesHoweverTheMessageIsSplit) {
  struct Case {
    std::size_t length;
    std::array<std::uint8_t, 16> digest;
  };
  const Case cases[] = {
      {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
      {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
      {7, {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8, 0x4a, 0xa6, 0x1f, 0xf0, 0x82, 0x39}},
      {8, {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97, 0xb4}},
      {15, {0x54, 0x93, 0xe9, 0x99, 0x33, 0xb0, 0xa8, 0x11, 0x7e, 0x08, 0xec, 0x0f, 0x97, 0xcf, 0xc3, 0xd9}},
      {16, {0x6e, 0xe2, 0xa4, 0xca, 0x67, 0xb0, 0x54, 0xbb, 0xfd, 0x33, 0x15, 0xbf, 0x85, 0x23, 0x05, 0x77}},
      {63, {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd, 0x7c}},
  };
  constexpr std::uint64_t kKey0 = 0x0706050403020100ull, kKey1 = 0x0f0e0d0c0b0a0908ull;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::vector<std::uint8_t> message(c.length);
    std::iota(message.begin(), message.end(), std::uint8_t{0});
    SipHash128 whole(kKey0, kKey1);
    whole.update(message);
    EXPECT_EQ(whole.finish().bytes(), c.digest);
    for (std::size_t piece : {1u, 3u, 7u, 9u}) {
      SipHash128 split(kKey0, kKey1);
      for (std::size_t at = 0; at < message.size(); at += piece) {
        split.update(std::span(message).subspan(at, std::min(piece, message.size() - at)));
      }
      EXPECT_EQ(split.finish().bytes(), c.digest) << "in pieces of " << piece;
    }
  }
}

TEST(RecognitionMemo, EachMemoHasItsOwnKey) {
  const PageRaster page = raster(4);
  EXPECT_NE(RecognitionMemo(1024).key_of(page), RecognitionMemo(1024).key_of(page));
  EXPECT_EQ(RecognitionMemo(1024, 1, 2).key_of(page), RecognitionMemo(1024, 1, 2).key_of(page));
}

}  // namespace
}  // namespace quorvane
