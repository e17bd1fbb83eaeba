#include "engine/file_crc.h"

#include <atomic>
#include <memory>
#include <new>

#include "module/crc32.h"
#include "module/format.h"
#include "platform/platform.h"

namespace zpt {

uint32_t crc32OfFile(const std::string& path) {
  const auto file = platform::InputFile::open(path);
  return file ? crc32OfStream(*file) : 0;
}

namespace {

constexpr std::size_t kLargePiece = 256 * 1024;

// Large pieces: a file is read straight into them, one system call each,
// and summed while they are still in the processor's cache. One buffer
// serves every file summed in turn: fresh memory costs a page fault per
// page touched, and an installation sums two files of the same size. A
// thread that finds it taken (the builder sums in parallel) takes its own.
uint8_t sharedPiece[kLargePiece];
std::atomic<bool> sharedPieceTaken{false};

class LargePiece {
 public:
  LargePiece() {
    bool expected = false;
    if (sharedPieceTaken.compare_exchange_strong(expected, true)) {
      data_ = sharedPiece;
    } else {
      own_.reset(new (std::nothrow) uint8_t[kLargePiece]);
      data_ = own_.get();
    }
  }
  ~LargePiece() {
    if (data_ == sharedPiece) sharedPieceTaken.store(false);
  }
  LargePiece(const LargePiece&) = delete;
  LargePiece& operator=(const LargePiece&) = delete;
  uint8_t* data() const { return data_; }

 private:
  std::unique_ptr<uint8_t[]> own_;
  uint8_t* data_ = nullptr;
};

}  // namespace

uint32_t crc32OfStream(SourceStream& stream, uint64_t* summed, bool fromFront) {
  constexpr std::size_t kSmallPiece = 16 * 1024;
  uint8_t small[kSmallPiece];
  const LargePiece large;
  uint8_t* const piece = large.data() ? large.data() : small;
  const std::size_t pieceSize = large.data() ? kLargePiece : kSmallPiece;
  // An OLD file that the decoder reads from memory whole is mapped for it
  // now and summed there, without a copy. A file read once costs less to
  // copy piece by piece than to map; so, as measured, does a larger OLD.
  const bool wholeInFront = fromFront && stream.size() <= format::kOldInMemory;
  const std::span<const uint8_t> front =
      wholeInFront ? stream.front(format::kOldInMemory) : std::span<const uint8_t>{};
  uint32_t value = crc32Update(front.data(), front.size(), 0);
  uint64_t total = front.size();
  stream.seek(total);
  while (const std::size_t got = stream.read(piece, pieceSize)) {
    value = crc32Update(piece, got, value);
    total += got;
  }
  stream.seek(0);
  if (summed) *summed = total;
  return value;
}

bool CrcTakingSink::write(const uint8_t* data, std::size_t size) {
  crc_ = crc32Update(data, size, crc_);
  return sink_.write(data, size);
}

bool CrcTakingSink::copyFrom(SourceStream& source, uint64_t offset, uint64_t length,
                             uint32_t crc) {
  if (!sink_.copyFrom(source, offset, length, crc)) return false;
  crc_ = crc32Combine(crc_, crc, length);
  copied_ += length;
  return true;
}

}  // namespace zpt
