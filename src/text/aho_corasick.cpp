#include "text/aho_corasick.h"

#include <limits>

namespace quorvane::text {
namespace {

constexpr unsigned char fold_ascii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

constexpr uint32_t kNoState = std::numeric_limits<uint32_t>::max();

}  // namespace

std::expected<std::shared_ptr<const AhoCorasick>, std::string> AhoCorasick::build(
    std::span<const std::string> patterns) {
  if (patterns.empty()) return std::unexpected("no patterns given");
  size_t total_bytes = 0;
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) return std::unexpected("pattern " + std::to_string(i) + " is empty");
    total_bytes += patterns[i].size();
  }
  if (patterns.size() >= kNoPattern || total_bytes >= kNoState) {
    return std::unexpected("patterns too large for the automaton");
  }

  std::shared_ptr<AhoCorasick> ac(new AhoCorasick());
  ac->pattern_count_ = patterns.size();

  // Byte classes: one per folded byte that occurs in a pattern, 0 for the rest.
  for (const std::string& p : patterns) {
    for (char ch : p) {
      unsigned char f = fold_ascii(static_cast<unsigned char>(ch));
      if (ac->byte_class_[f] != 0) continue;
      uint8_t cls = static_cast<uint8_t>(ac->class_count_++);
      ac->byte_class_[f] = cls;
      if (f >= 'a' && f <= 'z') ac->byte_class_[f - ('a' - 'A')] = cls;
    }
  }
  const size_t classes = ac->class_count_;

  // Trie over classes. A pattern that runs through a node where an earlier
  // pattern already ends can never win (the earlier one matches at the same
  // start), so its remaining bytes are not inserted.
  std::vector<uint32_t> trie(classes, kNoState);
  std::vector<uint32_t> depth{0};
  std::vector<uint32_t> own_pattern{kNoPattern};
  for (size_t index = 0; index < patterns.size(); ++index) {
    uint32_t node = 0;
    bool shadowed = false;
    for (char ch : patterns[index]) {
      uint8_t cls = ac->byte_class_[static_cast<unsigned char>(ch)];
      uint32_t& next = trie[node * classes + cls];
      if (next == kNoState) {
        next = static_cast<uint32_t>(depth.size());
        depth.push_back(depth[node] + 1);
        own_pattern.push_back(kNoPattern);
        trie.resize(trie.size() + classes, kNoState);
      }
      node = trie[node * classes + cls];
      if (own_pattern[node] != kNoPattern) {
        shadowed = true;
        break;
      }
    }
    if (!shadowed) own_pattern[node] = static_cast<uint32_t>(index);
  }

  // Breadth-first: failure links turn the trie into a complete transition table.
  const size_t states = depth.size();
  std::vector<uint32_t> fail(states, 0);
  ac->out_pattern_.assign(states, kNoPattern);
  ac->out_length_.assign(states, 0);
  std::vector<uint32_t>& delta = trie;
  std::vector<uint32_t> queue;
  queue.reserve(states);
  for (size_t c = 0; c < classes; ++c) {
    uint32_t& next = delta[c];
    if (next == kNoState) {
      next = 0;
    } else {
      fail[next] = 0;
      queue.push_back(next);
    }
  }
  for (size_t head = 0; head < queue.size(); ++head) {
    uint32_t u = queue[head];
    if (own_pattern[u] != kNoPattern) {
      ac->out_pattern_[u] = own_pattern[u];
      ac->out_length_[u] = depth[u];
    } else {
      ac->out_pattern_[u] = ac->out_pattern_[fail[u]];
      ac->out_length_[u] = ac->out_length_[fail[u]];
    }
    for (size_t c = 0; c < classes; ++c) {
      uint32_t& next = delta[u * classes + c];
      uint32_t via_fail = delta[fail[u] * classes + c];
      if (next == kNoState) {
        next = via_fail;
      } else {
        fail[next] = via_fail;
        queue.push_back(next);
      }
    }
  }
  ac->transitions_ = std::move(trie);
  ac->depth_ = std::move(depth);
  return std::shared_ptr<const AhoCorasick>(std::move(ac));
}

std::optional<AcMatch> AhoCorasick::find(std::string_view haystack, size_t from) const {
  const size_t classes = class_count_;
  const uint32_t* delta = transitions_.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(haystack.data());
  const size_t n = haystack.size();
  uint32_t state = 0;
  size_t i = from;

  // Until something matches, only the transition and the output test run.
  for (; i < n; ++i) {
    state = delta[state * classes + byte_class_[bytes[i]]];
    if (out_pattern_[state] != kNoPattern) break;
  }
  if (i >= n) return std::nullopt;
  ++i;
  AcMatch best{out_pattern_[state], i - out_length_[state], i};

  // A longer match at the same start, or one starting earlier, can still
  // complete while the state's text begins at or before the best start.
  for (; i < n; ++i) {
    state = delta[state * classes + byte_class_[bytes[i]]];
    size_t state_start = i + 1 - depth_[state];
    if (state_start > best.start) break;
    if (out_pattern_[state] == kNoPattern) continue;
    size_t start = i + 1 - out_length_[state];
    if (start < best.start || (start == best.start && i + 1 > best.end)) {
      best = AcMatch{out_pattern_[state], start, i + 1};
    }
  }
  return best;
}

}  // namespace quorvane::text
