/*
 * Reads up to three separate spans as if they were one run of bytes. The lookups walk the pieces
 * in order and subtract the size of each one passed, until the offset falls inside a piece. Only
 * spans are stored, so the buffers behind them must outlive the object.
 */
#include "builder/pieced_bytes.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zpt {

void PiecedBytes::append(std::span<const uint8_t> piece) {
  if (piece.empty()) return;
  if (count_ == kMostPieces) throw std::logic_error("PiecedBytes: too many pieces");
  pieces_[count_++] = piece;
  size_ += piece.size();
}

const uint8_t* PiecedBytes::run(uint64_t offset, std::size_t length, uint8_t* scratch) const {
  uint64_t within = offset;
  for (std::size_t i = 0; i < count_; ++i) {
    const std::span<const uint8_t> piece = pieces_[i];
    if (within < piece.size()) {
      // With pieces of 10 and 20 bytes, offset 12 and length 5 is returned in place from the
      // second piece, while offset 8 and length 5 crosses the border and is gathered into
      // `scratch`.
      if (piece.size() - within >= length) return piece.data() + within;
      break;
    }
    within -= piece.size();
  }
  copy(offset, scratch, length);
  return scratch;
}

std::size_t PiecedBytes::copy(uint64_t offset, uint8_t* dest, std::size_t length) const {
  std::size_t done = 0;
  for (std::size_t i = 0; i < count_ && done < length; ++i) {
    const std::span<const uint8_t> piece = pieces_[i];
    if (offset >= piece.size()) {
      offset -= piece.size();
      continue;
    }
    const std::size_t n = std::min<std::size_t>(length - done, piece.size() - offset);
    std::memcpy(dest + done, piece.data() + offset, n);
    done += n;
    // Later pieces continue from their first byte.
    offset = 0;
  }
  return done;
}

bool PiecedBytes::matches(uint64_t offset, const uint8_t* data, std::size_t length) const {
  // Subtracting from size_ avoids an overflow in offset + length. It also ensures that the loop
  // can compare all `length` bytes, so leaving it without a mismatch means equal.
  if (offset > size_ || length > size_ - offset) return false;
  std::size_t done = 0;
  for (std::size_t i = 0; i < count_ && done < length; ++i) {
    const std::span<const uint8_t> piece = pieces_[i];
    if (offset >= piece.size()) {
      offset -= piece.size();
      continue;
    }
    const std::size_t n = std::min<std::size_t>(length - done, piece.size() - offset);
    if (std::memcmp(data + done, piece.data() + offset, n) != 0) return false;
    done += n;
    offset = 0;
  }
  return true;
}

}  // namespace zpt
