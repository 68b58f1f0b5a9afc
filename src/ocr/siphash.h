// SipHash-2-4 with a 128-bit output (Aumasson and Bernstein): a keyed hash
// whose outputs no one who lacks the key can make collide on purpose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane {

struct Digest128 {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  bool operator==(const Digest128&) const = default;
  // The 16 bytes as the algorithm's reference writes them (little-endian halves).
  std::array<std::uint8_t, 16> bytes() const;
};

// Takes a message in pieces of any size; the digest depends on the bytes
// only, not on how they were split.
class SipHash128 {
 public:
  SipHash128(std::uint64_t key0, std::uint64_t key1);

  void update(std::span<const std::uint8_t> bytes);
  Digest128 finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // bytes not yet in a whole 8-byte block
  std::size_t tail_bytes_ = 0;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace quorvane
