/*
 * Computes a keyed 128-bit SipHash over a message fed in pieces. The constructor mixes the two key
 * words into four state words. update folds each whole little-endian 8-byte block into that state
 * with two rounds, and carries up to seven leftover bytes in tail_ between calls. finish works on
 * copies: it folds in the tail with the low byte of the total length, then runs four rounds for
 * each half of the digest. Because finish leaves the state untouched, it may be called more than
 * once and update may go on afterwards.
 */
#include "ocr/siphash.h"

#include <bit>
#include <cstring>

namespace quorvane {
namespace {

// One round of the mixing, made of additions, rotations and xors on the four words, all modulo
// 2^64 because they are uint64_t.
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

// Reads eight bytes as a little-endian word whatever the host's byte order, so a digest is the
// same on every machine; memcpy also avoids an unaligned load.
inline std::uint64_t load_le64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

}  // namespace

std::array<std::uint8_t, 16> Digest128::bytes() const {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(low >> (8 * i));
    out[static_cast<std::size_t>(i) + 8] = static_cast<std::uint8_t>(high >> (8 * i));
  }
  return out;
}

SipHash128::SipHash128(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ull),
      v1_(key1 ^ 0x646f72616e646f6dull ^ 0xeeull),
      v2_(key0 ^ 0x6c7967656e657261ull),
      v3_(key1 ^ 0x7465646279746573ull) {}

// Used only for the block assembled in tail_; the bulk loop in update repeats the same steps on
// local copies of the state.
void SipHash128::compress(std::uint64_t block) {
  v3_ ^= block;
  sip_round(v0_, v1_, v2_, v3_);
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= block;
}

void SipHash128::update(std::span<const std::uint8_t> bytes) {
  total_bytes_ += bytes.size();
  std::size_t i = 0;
  // Fills a partial block left by an earlier call. With 5 bytes waiting and a 10-byte piece, 3
  // bytes complete the block, which is compressed. The other 7 bytes are too few for the bulk
  // loop, so they become the new tail.
  while (tail_bytes_ > 0 && tail_bytes_ < 8 && i < bytes.size()) {
    tail_ |= std::uint64_t{bytes[i++]} << (8 * tail_bytes_++);
  }
  if (tail_bytes_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_bytes_ = 0;
  }
  // The bulk of a raster goes through here, eight bytes at a time.
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint64_t block = load_le64(bytes.data() + i);
    v3 ^= block;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= block;
  }
  v0_ = v0, v1_ = v1, v2_ = v2, v3_ = v3;
  // Whenever bytes remain here, tail_bytes_ is zero, so at most seven bytes land in tail_ and
  // every shift stays inside the word.
  for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * tail_bytes_++);
}

Digest128 SipHash128::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // The length's low byte goes in the top byte, above the at most seven tail bytes: a 300-byte
  // message puts 300 mod 256 = 44 there.
  const std::uint64_t last = (total_bytes_ << 56) | tail_;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  v0 ^= last;

  // The low half is taken after these four rounds and the high half after four more, with the
  // state changed once more in between, so the two halves differ.
  v2 ^= 0xee;
  for (int r = 0; r < 4; ++r) sip_round(v0, v1, v2, v3);
  Digest128 digest;
  digest.low = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  for (int r = 0; r < 4; ++r) sip_round(v0, v1, v2, v3);
  digest.high = v0 ^ v1 ^ v2 ^ v3;
  return digest;
}

}  // namespace quorvane
