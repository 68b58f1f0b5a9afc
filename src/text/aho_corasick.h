// Multi-pattern byte search (Aho-Corasick) with leftmost-first semantics.
//
// Among the matches that start at the leftmost position, the pattern listed
// first wins; after a match the search resumes at its end, so matches never
// overlap. ASCII letters compare case-insensitively; every other byte must be
// equal. The search is unanchored.
//
// The automaton is a dense transition table over the byte classes that the
// patterns use (ASCII-folded), built once and immutable afterwards, so one
// instance can be shared read-only by any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::text {

struct AcMatch {
  size_t pattern = 0;  // index in the list given to the builder
  size_t start = 0;  // byte offset in the haystack
  size_t end = 0;  // one past the last byte
  friend bool operator==(const AcMatch&, const AcMatch&) = default;
};

class AhoCorasick {
 public:
  // Fails when the list is empty, a pattern is empty, or the table would need
  // more states than a 32-bit index holds.
  static std::expected<std::shared_ptr<const AhoCorasick>, std::string> build(std::span<const std::string> patterns);

  size_t pattern_count() const { return pattern_count_; }

  // The leftmost-first match that starts at or after `from`.
  std::optional<AcMatch> find(std::string_view haystack, size_t from = 0) const;

  // Calls `on_match(const AcMatch&)` for each non-overlapping match from the
  // start of the haystack; iteration stops early when it returns false.
  template <typename OnMatch>
  void for_each_match(std::string_view haystack, OnMatch&& on_match) const {
    size_t from = 0;
    while (from < haystack.size()) {
      std::optional<AcMatch> m = find(haystack, from);
      if (!m || !on_match(*m)) return;
      from = m->end;  // patterns are never empty, so this always advances
    }
  }

  AhoCorasick(const AhoCorasick&) = delete;
  AhoCorasick& operator=(const AhoCorasick&) = delete;

 private:
  AhoCorasick() = default;

  static constexpr uint32_t kNoPattern = UINT32_MAX;

  // byte -> class; all bytes no pattern uses share class 0.
  uint8_t byte_class_[256] = {};
  size_t class_count_ = 1;
  size_t pattern_count_ = 0;
  // transitions_[state * class_count_ + class] -> next state; state 0 is the root.
  std::vector<uint32_t> transitions_;
  // Trie depth of each state: the length of the text it stands for.
  std::vector<uint32_t> depth_;
  // For each state, the pattern of the longest trie-pattern that is a suffix of
  // its text (the earliest-starting match that ends here), and that length.
  std::vector<uint32_t> out_pattern_;
  std::vector<uint32_t> out_length_;
};

}  // namespace quorvane::text
