// Finds, for a file that only NEW has, the OLD file to build it from: the
// one that holds most of its contents, so a renamed or moved file finds its
// old self. A file sharing nothing starts from an OLD file of its type, or
// else from the smallest, which costs the installer least to read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zpt {

// A small sample of a file's contents: hashes of the windows of bytes that
// content-defined sampling picks, sorted, so that two samples compare in
// one merge and a sample is found again wherever its bytes moved.
struct ContentSample {
  std::vector<uint64_t> hashes;
  uint64_t size = 0;
};

ContentSample sampleContents(std::span<const uint8_t> bytes, uint64_t size);

// The share of `newer`'s sampled hashes that `older` holds too, 0 to 1.
double containment(const ContentSample& older, const ContentSample& newer);

struct OldCandidate {
  std::string name;  // relative path in the OLD tree
  ContentSample sample;
};

// The index in `candidates` of the OLD file to build `newName` from, or -1
// when there are no candidates. Empty candidates are taken only when
// nothing else is left.
int mostSimilarOld(const std::vector<OldCandidate>& candidates, const std::string& newName,
                   const ContentSample& newSample);

}  // namespace zpt
