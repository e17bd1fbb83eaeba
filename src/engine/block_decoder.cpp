// Patcher::decodeBlocks: rebuilds NEW block by block from OLD, the literal
// stream and the control stream.
//
// Blocks are often a few bytes long, so the loop makes no system call, no
// virtual call and no library call per block when OLD lies in memory (a
// memory map of its front, the reach of SeekOld): its bytes are taken
// straight from there, the rest of OLD and the literals come through
// read-ahead buffers, and NEW goes to its sink in large pieces.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "engine/bit_reader.h"
#include "engine/block_mode.h"
#include "engine/patcher.h"
#include "module/control_key.h"
#include "module/format.h"

namespace zpt {
namespace {

// Three bytes, least significant first: 24 bits in the order they are read.
uint32_t readSeekOffset(ControlBitReader& control) {
  return static_cast<uint32_t>(control.readBits(24));
}

// The mode in the two lowest of `bits`: the first read is the high one.
BlockMode modeOf(uint64_t bits) {
  return static_cast<BlockMode>((bits & 1) * 2 + ((bits >> 1) & 1));
}

BlockMode readMode(ControlBitReader& control) { return modeOf(control.readBits(2)); }

// A MergeOld block's control bits, one per byte: a 0 bit takes the next
// literal byte in place of the OLD byte. Replaced bytes are few, so the
// loop visits only the 0 bits.
template <typename Literals>
void mergeLiterals(ControlBitReader& control, Literals& literals, uint8_t* block,
                   uint32_t length) {
  for (uint32_t base = 0; base < length; base += ControlBitReader::kMaxBits) {
    const unsigned count = std::min<uint32_t>(length - base, ControlBitReader::kMaxBits);
    uint64_t replaced = ~control.readBits(count) & ((uint64_t{1} << count) - 1);
    while (replaced != 0) {
      block[base + static_cast<uint32_t>(std::countr_zero(replaced))] = literals.readByte();
      replaced &= replaced - 1;
    }
  }
}

// Reads the control stream ahead of the decoder, block by block, and asks
// the processor to fetch the OLD bytes that SeekOld blocks will read: those
// land anywhere in the first 16 MiB of OLD and would otherwise wait for
// memory one by one.
class SeekPrefetcher {
 public:
  static constexpr uint32_t kBlocksAhead = 16;
  SeekPrefetcher(const ControlBitReader& control, const ModuleHeader& header, uint32_t blockSize,
                 std::span<const uint8_t> front)
      : control_(control),
        blockCount_(header.blockCount),
        newSize_(header.newSize),
        blockSize_(blockSize),
        front_(front) {}
  // Starts reading ahead from block `index`, which begins at bit `bit` of
  // the control stream and byte `total` of NEW.
  void resync(uint32_t index, uint64_t bit, uint64_t total) {
    block_ = index;
    bit_ = bit;
    total_ = total;
  }
  // Called before block `index` is decoded: reads ahead to between one and
  // two times kBlocksAhead blocks beyond it.
  void advanceTo(uint32_t index) {
    const uint32_t target = std::min(index + 2 * kBlocksAhead, blockCount_);
    while (block_ < target) {
      const auto length =
          static_cast<uint32_t>(std::min(blockSize_, newSize_ - std::min(newSize_, total_)));
      // Two mode bits (first read is the high one) and, for SeekOld, the
      // 24 offset bits behind them, least significant first.
      const uint64_t bits = control_.peekBitsAt(bit_);
      const BlockMode mode = modeOf(bits);
      bit_ += 2;
      if (mode == BlockMode::MergeOld) {
        bit_ += length;
      } else if (mode == BlockMode::SeekOld) {
        const auto offset = static_cast<uint32_t>((bits >> 2) & 0xFFFFFF);
        if (offset < front_.size()) __builtin_prefetch(front_.data() + offset);
        bit_ += 24;
      }
      total_ += length;
      ++block_;
    }
  }

 private:
  const ControlBitReader& control_;
  uint32_t blockCount_;
  uint64_t newSize_;
  uint64_t blockSize_;
  std::span<const uint8_t> front_;
  uint64_t bit_ = 0;
  uint64_t total_ = 0;
  uint32_t block_ = 0;
};

// Room behind every buffer that short copies write into.
constexpr std::size_t kCopySlack = 16;
constexpr std::size_t kOutputSize = 256 * 1024;

// Copies `count` bytes. A short run is copied as kCopySlack bytes at once
// when `from` has that many readable bytes; `to` must have room for them.
inline void copyRun(uint8_t* to, const uint8_t* from, std::size_t count, bool fromHasSlack) {
  if (count <= kCopySlack && fromHasSlack) {
    std::memcpy(to, from, kCopySlack);
  } else {
    std::memcpy(to, from, count);
  }
}

// Reads OLD the way SourceStream does (fewer bytes at the end, where the
// rest of the destination keeps what it held): its front, the reach of
// SeekOld, from memory, and the rest through a buffer of its own that
// follows sequential reads.
class OldReader {
 public:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  // `buffer` holds kBufferSize + kCopySlack bytes.
  OldReader(SourceStream& stream, std::span<const uint8_t> front, uint8_t* buffer)
      : stream_(stream), front_(front), buffer_(buffer) {}
  // The part of OLD that lies in memory.
  std::span<const uint8_t> front() const { return front_; }
  void seek(uint64_t position) { position_ = position; }
  // Returns how many bytes were read.
  uint32_t read(uint8_t* dest, uint32_t count) {
    if (position_ < front_.size()) {
      const uint64_t left = front_.size() - position_;
      if (count <= left) {
        copyRun(dest, front_.data() + position_, count, left >= kCopySlack);
        position_ += count;
        return count;
      }
      std::memcpy(dest, front_.data() + position_, static_cast<std::size_t>(left));
      position_ += left;
      return static_cast<uint32_t>(left) +
             readBuffered(dest + left, count - static_cast<uint32_t>(left));
    }
    const uint64_t inBuffer = position_ - bufferStart_;
    if (position_ >= bufferStart_ && inBuffer + count <= bufferLength_) {
      copyRun(dest, buffer_ + inBuffer, count, true);
      position_ += count;
      return count;
    }
    return readBuffered(dest, count);
  }

 private:
  uint32_t readBuffered(uint8_t* dest, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
      if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) {
        stream_.seek(position_);
        bufferStart_ = position_;
        bufferLength_ = stream_.read(buffer_, kBufferSize);
        if (bufferLength_ == 0) break;
      }
      const auto offset = static_cast<std::size_t>(position_ - bufferStart_);
      const std::size_t n = std::min<std::size_t>(count - done, bufferLength_ - offset);
      std::memcpy(dest + done, buffer_ + offset, n);
      position_ += n;
      done += static_cast<uint32_t>(n);
    }
    return done;
  }

  SourceStream& stream_;
  std::span<const uint8_t> front_;
  uint8_t* buffer_;
  uint64_t position_ = 0;
  uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
};

// Reads a stream front to back through a buffer of its own, asking the
// stream for bytes once per kReadAhead.
class BufferedReader {
 public:
  static constexpr std::size_t kReadAhead = 64 * 1024;
  // `buffer` holds kReadAhead + kCopySlack bytes.
  BufferedReader(SourceStream& stream, uint64_t position, uint8_t* buffer)
      : stream_(stream), buffer_(buffer) {
    stream.seek(position);
  }
  // Returns how many bytes were read.
  uint32_t read(uint8_t* dest, uint32_t count) {
    if (end_ - next_ >= count) {
      copyRun(dest, buffer_ + next_, count, true);
      next_ += count;
      return count;
    }
    uint32_t done = 0;
    while (done < count && (next_ < end_ || refill())) {
      const std::size_t n = std::min<std::size_t>(count - done, end_ - next_);
      std::memcpy(dest + done, buffer_ + next_, n);
      next_ += n;
      done += static_cast<uint32_t>(n);
    }
    return done;
  }
  uint8_t readByte() {
    if (next_ == end_ && !refill()) return 0xFF;
    return buffer_[next_++];
  }

 private:
  bool refill() {
    end_ = stream_.read(buffer_, kReadAhead);
    next_ = 0;
    return end_ > 0;
  }

  SourceStream& stream_;
  uint8_t* buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

// Collects NEW and hands it to the sink in large pieces. Blocks are decoded
// straight into it.
class OutputBuffer {
 public:
  // `buffer` holds kOutputSize + kCopySlack bytes.
  OutputBuffer(SinkStream& sink, uint8_t* buffer) : sink_(sink), buffer_(buffer) {}
  ~OutputBuffer() { flush(); }
  // Room for `length` bytes (at most kOutputSize) and kCopySlack behind.
  // `previous`, the block before, is moved aside when the buffer is handed on.
  uint8_t* reserve(uint32_t length, const uint8_t*& previous) {
    if (length_ + length > kOutputSize) {
      // The block before is the last one committed.
      if (previous >= buffer_ && previous < buffer_ + length_) {
        std::memcpy(carried_, previous, static_cast<std::size_t>(buffer_ + length_ - previous));
        previous = carried_;
      }
      flush();
    }
    return buffer_ + length_;
  }
  void commit(uint32_t length) { length_ += length; }
  void flush() {
    if (length_ > 0) sink_.write(buffer_, length_);
    length_ = 0;
  }

 private:
  SinkStream& sink_;
  uint8_t* buffer_;
  std::size_t length_ = 0;
  uint8_t carried_[format::kMaxBlockSize + kCopySlack];
};

}  // namespace

PatchStatus Patcher::decodeBlocks(const ModuleHeader& header, SourceStream& oldFile,
                                  SinkStream& newFile, SourceStream& archive) {
  ControlBitReader control(archive, header.controlLength,
                           controlKeyByte(password_, header.flags));
  if (control.allocationFailed()) return PatchStatus::OutOfMemory;
  constexpr std::size_t kLiteralsAt = kOutputSize + kCopySlack;
  constexpr std::size_t kOldAt = kLiteralsAt + BufferedReader::kReadAhead + kCopySlack;
  std::unique_ptr<uint8_t[]> buffers(
      new (std::nothrow) uint8_t[kOldAt + OldReader::kBufferSize + kCopySlack]);
  if (!buffers) return PatchStatus::OutOfMemory;
  OutputBuffer sink(newFile, buffers.get());
  // Literals are read in order; OLD is read anywhere in its first 16 MiB
  // (and a block behind), in order elsewhere.
  BufferedReader literals(archive, static_cast<uint32_t>(moduleOffset_ + header.dataOffset),
                          buffers.get() + kLiteralsAt);
  constexpr uint64_t kInMemory = uint64_t{format::kSeekReach} + format::kMaxBlockSize;
  OldReader old(oldFile, oldFile.front(kInMemory), buffers.get() + kOldAt);
  decodeWith(header, control, old, literals, sink);
  return PatchStatus::Ok;
}

template <typename Old, typename Literals, typename Output>
void Patcher::decodeWith(const ModuleHeader& header, ControlBitReader& control, Old& old,
                         Literals& literals, Output& sink) {
  hooks_.start(*this);
  const uint32_t steps = stepCount_ > 0 ? static_cast<uint32_t>(stepCount_) : 1;
  const uint32_t interval = std::max<uint32_t>((header.blockCount - 1) / steps, 1);
  // The installer refuses larger blocks; the clamp keeps direct callers safe.
  const uint32_t blockSize = std::min<uint32_t>(header.blockSize, format::kMaxBlockSize);
  // Bytes that a read cut short by the end of OLD or of the archive leaves
  // unfilled keep those of the block before (zeros before the first).
  static constexpr uint8_t kZeros[format::kMaxBlockSize] = {};
  const uint8_t* previous = kZeros;
  SeekPrefetcher prefetcher(control, header, blockSize, old.front());
  constexpr uint32_t kJudgedBlocks = 4096;
  constexpr uint32_t kSeeksToPrefetch = 8;  // more than one block in 8 seeks
  bool prefetching = false;
  uint32_t seeks = 0;

  // Blocks are decoded in runs that end where a progress step is due, where
  // reading ahead is judged again, or where the output buffer is full, so
  // that the loop over a run's blocks checks none of these.
  const uint32_t blocksPerRun = static_cast<uint32_t>(kOutputSize / std::max<uint32_t>(blockSize, 1));
  uint32_t total = 0;
  uint32_t nextStep = 0;
  for (uint32_t i = 0; i < header.blockCount;) {
    if (i == nextStep) {
      hooks_.step(*this);
      nextStep = i + interval;
    }
    // Reading ahead pays only where seeks are frequent: judged every
    // kJudgedBlocks blocks.
    if (i % kJudgedBlocks == 0) {
      const bool wasPrefetching = prefetching;
      prefetching = seeks * kSeeksToPrefetch > kJudgedBlocks;
      seeks = 0;
      if (prefetching && !wasPrefetching) prefetcher.resync(i, control.bitsRead(), total);
    }
    const uint32_t runEnd = std::min({header.blockCount, nextStep, i + blocksPerRun,
                                      (i / kJudgedBlocks + 1) * kJudgedBlocks});
    uint8_t* block = sink.reserve((runEnd - i) * blockSize, previous);
    uint32_t runBytes = 0;
    for (; i < runEnd; ++i) {
      if (prefetching && i % SeekPrefetcher::kBlocksAhead == 0) prefetcher.advanceTo(i);
      const uint32_t length = std::min(blockSize, header.newSize - total);
      const BlockMode mode = readMode(control);
      uint32_t filled = 0;
      switch (mode) {
        case BlockMode::CopyOld:
        case BlockMode::MergeOld:
          filled = old.read(block, length);
          break;
        case BlockMode::SeekOld:
          old.seek(readSeekOffset(control));
          filled = old.read(block, length);
          ++seeks;
          break;
        case BlockMode::Literal:
          filled = literals.read(block, length);
          break;
      }
      if (filled < length) std::memcpy(block + filled, previous + filled, length - filled);
      if (mode == BlockMode::MergeOld) mergeLiterals(control, literals, block, length);
      previous = block;
      block += length;
      runBytes += length;
      total += length;
    }
    sink.commit(runBytes);
  }
  sink.flush();
  hooks_.finish(*this);
}

}  // namespace zpt
