/*
 * Tests the matcher against a plain reference search that defines its meaning. At each position,
 * the leftmost start wins first, then the earliest-listed pattern that matches there. ASCII
 * letters are folded and every other byte is compared exactly. Matches never overlap: the scan
 * resumes after each match's end. Fixed cases, build errors, searching from an offset with an
 * early stop, random rounds over a tiny alphabet and concurrent reads of one built matcher are all
 * checked against that reference or against fixed expectations.
 */
#include "text/aho_corasick.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::text {
namespace {}  // namespace

// Lets gtest print a match as {pattern p, start..end} when an expectation fails.
void PrintTo(const AcMatch& m, std::ostream* os) {
  *os << "{pattern " << m.pattern << ", " << m.start << ".." << m.end << "}";
}

namespace {

// Folds only A to Z, by adding 32. The bytes of multi-byte UTF-8 letters stay as they are, which
// is why É does not match é in the non-ASCII case.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool matches_at(std::string_view hay, size_t pos, std::string_view pattern) {
  // A pattern that would run past the end of the haystack fails before any byte is read, so a
  // pattern near the end never reads out of range.
  if (pos + pattern.size() > hay.size()) return false;
  for (size_t k = 0; k < pattern.size(); ++k) {
    if (fold(hay[pos + k]) != fold(pattern[k])) return false;
  }
  return true;
}

// Reference: try every start from the left, every pattern in list order.
std::vector<AcMatch> naive_matches(const std::vector<std::string>& patterns, std::string_view hay) {
  std::vector<AcMatch> out;
  size_t pos = 0;
  // At each position the first listed pattern that matches wins, and the scan jumps past it. For
  // example, {"abcd", "bc"} on "abcd" gives {0, 0, 4}, and "bc" is never tried at position 1.
  while (pos < hay.size()) {
    bool found = false;
    for (size_t p = 0; p < patterns.size() && !found; ++p) {
      if (matches_at(hay, pos, patterns[p])) {
        out.push_back({p, pos, pos + patterns[p].size()});
        pos += patterns[p].size();
        found = true;
      }
    }
    if (!found) ++pos;
  }
  return out;
}

std::vector<AcMatch> all_matches(const AhoCorasick& ac, std::string_view hay) {
  std::vector<AcMatch> out;
  // Returning true keeps for_each_match going, so every match is collected; returning false stops
  // it, as the early-stop test checks.
  ac.for_each_match(hay, [&](const AcMatch& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

// A build error is reported as a non-fatal failure and null is returned, so the caller's
// ASSERT_TRUE then ends the test.
std::shared_ptr<const AhoCorasick> must_build(const std::vector<std::string>& patterns) {
  auto ac = AhoCorasick::build(patterns);
  EXPECT_TRUE(ac.has_value()) << (ac ? "" : ac.error());
  return ac ? *ac : nullptr;
}

// Expected matches are {pattern index, start, end}, with the end exclusive.
struct Case {
  const char* name;
  std::vector<std::string> patterns;
  std::string haystack;
  std::vector<AcMatch> expected;
};

TEST(AhoCorasick, LeftmostFirstCases) {
  const std::vector<Case> cases = {
      {"shorter listed first shadows the longer", {"ab", "abcd"}, "xabcd", {{0, 1, 3}}},
      {"longer listed first wins at the same start", {"abcd", "ab"}, "xabcd", {{0, 1, 5}}},
      {"longer listed first falls back to the shorter", {"abcd", "ab"}, "abcx", {{1, 0, 2}}},
      {"leftmost start beats list order", {"bcd", "abc"}, "abcd", {{1, 0, 3}}},
      {"later start found after a failed longer candidate", {"abcd", "bc"}, "abcx", {{1, 1, 3}}},
      {"an earlier start completes after a later match", {"abcd", "bc"}, "abcd", {{0, 0, 4}}},
      {"non-overlapping iteration resumes at the end", {"aa"}, "aaaaa", {{0, 0, 2}, {0, 2, 4}}},
      {"overlap hides the second needle", {"abc", "cde"}, "abcde", {{0, 0, 3}}},
      {"ASCII letters fold both ways", {"AcMe"}, "ACME acme", {{0, 0, 4}, {0, 5, 9}}},
      {"non-ASCII bytes compare exactly", {"\xC3\xA9t\xC3\xA9"}, "\xC3\x89T\xC3\x89 \xC3\xA9T\xC3\xA9", {{0, 6, 11}}},
      {"duplicate after folding keeps the first", {"Q4", "q4"}, "Q4", {{0, 0, 2}}},
      {"no match", {"needle"}, "haystack", {}},
      {"empty haystack", {"a"}, "", {}},
      {"match at the very end", {"end"}, "the end", {{0, 4, 7}}},
      {"NUL and high bytes are ordinary", {std::string("\0\xFF", 2)}, std::string("a\0\xFF", 3), {{0, 1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ac = must_build(c.patterns);
    ASSERT_TRUE(ac);
    EXPECT_EQ(all_matches(*ac, c.haystack), c.expected);
    // Checking the reference against the same expectations also pins down the reference's own
    // behaviour.
    EXPECT_EQ(naive_matches(c.patterns, c.haystack), c.expected) << "reference disagrees";
  }
}

TEST(AhoCorasick, FindFromOffsetAndEarlyStop) {
  auto ac = must_build({"ab", "cd"});
  ASSERT_TRUE(ac);
  // The search starts at offset 1, so "ab" at 0 is skipped and "cd" at 2..4 is found first. Offset
  // 6 equals the length and finds nothing.
  EXPECT_EQ(ac->find("abcdab", 1), (AcMatch{1, 2, 4}));
  EXPECT_EQ(ac->find("abcdab", 6), std::nullopt);
  int calls = 0;
  // The callback returns true on the first call and false on the second, so the third "ab" is
  // never visited.
  ac->for_each_match("ab ab ab", [&](const AcMatch&) { return ++calls < 2; });
  EXPECT_EQ(calls, 2);
}

TEST(AhoCorasick, BuildFailures) {
  EXPECT_FALSE(AhoCorasick::build(std::vector<std::string>{}).has_value());
  // One empty pattern fails the whole build, and the message gives its index.
  auto empty = AhoCorasick::build(std::vector<std::string>{"a", ""});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "pattern 1 is empty");
}

// Random patterns over a tiny alphabet (so prefixes, overlaps and case
// variants are common) against the reference search.
TEST(AhoCorasick, AgreesWithNaiveSearchOnRandomInputs) {
  // A fixed seed makes the rounds reproducible, so a failing round number identifies its input.
  std::mt19937 rng(20261216);
  // Each alphabet entry is a single byte, so the two bytes of é can also appear alone or in either
  // order.
  const std::string alphabet = "abAB\xC3\xA9 ";
  auto random_text = [&](size_t min_len, size_t max_len) {
    std::uniform_int_distribution<size_t> len(min_len, max_len);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string s(len(rng), ' ');
    for (char& ch : s) ch = alphabet[pick(rng)];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    std::uniform_int_distribution<int> count(1, 6);
    std::vector<std::string> patterns;
    for (int k = count(rng); k > 0; --k) patterns.push_back(random_text(1, 5));
    // Make the shorter-prefix-first shape frequent.
    if (round % 3 == 0) patterns.push_back(patterns.front() + random_text(1, 3));
    std::string hay = random_text(0, 80);
    auto ac = must_build(patterns);
    ASSERT_TRUE(ac);
    ASSERT_EQ(all_matches(*ac, hay), naive_matches(patterns, hay))
        << "round " << round << " haystack \"" << hay << "\"";
  }
}

TEST(AhoCorasick, SharedReadOnlyAcrossThreads) {
  auto ac = must_build({"alpha", "beta", "al"});
  ASSERT_TRUE(ac);
  std::string hay;
  for (int i = 0; i < 2000; ++i) hay += (i % 2 ? "BETA " : "alphabet ");
  const auto expected = all_matches(*ac, hay);
  std::vector<std::thread> threads;
  std::vector<int> agree(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread reads the same const matcher and haystack at once and stores its verdict in its
    // own int, not in a shared vector<bool> bit.
    threads.emplace_back([&, t] { agree[t] = all_matches(*ac, hay) == expected; });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(agree, std::vector<int>(4, 1));
}

}  // namespace
}  // namespace quorvane::text
