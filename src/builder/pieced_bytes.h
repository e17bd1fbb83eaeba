// Bytes held in a few pieces and read as one run. A large file's chain
// reads stages that are the tail of OLD followed by the head of NEW: seen
// through pieces, no stage is ever copied whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zpt {

class PiecedBytes {
 public:
  static constexpr std::size_t kMostPieces = 3;

  PiecedBytes() = default;
  // One piece: every contiguous run reads as it is.
  PiecedBytes(std::span<const uint8_t> whole) { append(whole); }  // NOLINT: implicit
  PiecedBytes(const std::vector<uint8_t>& whole)  // NOLINT: implicit
      : PiecedBytes(std::span<const uint8_t>(whole)) {}

  // Adds `piece` behind the others; empty pieces are left out. At most
  // kMostPieces pieces.
  void append(std::span<const uint8_t> piece);

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The first piece: the run that can be read in place from the start.
  std::span<const uint8_t> first() const { return count_ > 0 ? pieces_[0] : std::span<const uint8_t>{}; }

  // `length` bytes from `offset`, which must lie inside: in place when they
  // lie in one piece, else gathered into `scratch` (room for `length`).
  const uint8_t* run(uint64_t offset, std::size_t length, uint8_t* scratch) const;
  // Copies up to `length` bytes from `offset` into `dest`; returns how many
  // (fewer only at the end).
  std::size_t copy(uint64_t offset, uint8_t* dest, std::size_t length) const;
  // True when the `length` bytes from `offset` lie inside and equal `data`.
  bool matches(uint64_t offset, const uint8_t* data, std::size_t length) const;

 private:
  std::array<std::span<const uint8_t>, kMostPieces> pieces_{};
  std::size_t count_ = 0;
  uint64_t size_ = 0;
};

}  // namespace zpt
