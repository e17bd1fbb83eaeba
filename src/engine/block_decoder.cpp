// Patcher::decodeBlocks: rebuilds NEW block by block from OLD, the literal
// stream and the control stream.
//
// Blocks are often a few bytes long, so the loop makes no system call, no
// virtual call and no library call per block when OLD lies in memory (a
// memory map of its front, the reach of SeekOld): its bytes are taken
// straight from there, the rest of OLD and the literals come through
// read-ahead buffers, and NEW goes to its sink in large pieces. Blocks of
// up to 16 bytes whose modes change without a pattern are decoded without
// a branch on the mode.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "engine/bit_reader.h"
#include "engine/block_mode.h"
#include "engine/patcher.h"
#include "engine/small_block_merge.h"
#include "module/bytes.h"
#include "module/control_key.h"
#include "module/crc32.h"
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

// After a read of `filled` bytes into `count` blocks of `blockSize` at
// `blocks` fell short (OLD ended), gives each block's unfilled bytes those
// of the block before it; `previous` is the block before the first.
void keepBehindShortRead(uint8_t* blocks, uint32_t count, uint32_t blockSize, uint32_t filled,
                         const uint8_t* previous) {
  for (uint32_t k = filled / blockSize; k < count; ++k) {
    uint8_t* const block = blocks + std::size_t{k} * blockSize;
    const uint32_t done = filled - std::min(filled, k * blockSize);  // below blockSize
    const uint8_t* const before = k == 0 ? previous : block - blockSize;
    std::memcpy(block + done, before + done, blockSize - done);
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
  // The bytes of OLD from `buffered().start` on that the buffer holds.
  struct Window {
    const uint8_t* data;
    uint64_t start;
    uint64_t length;
  };
  Window buffered() const { return {buffer_, bufferStart_, bufferLength_}; }
  uint64_t position() const { return position_; }
  void seek(uint64_t position) { position_ = position; }
  // Fills the buffer from the position on when that lies beyond the front
  // and fewer than `bytes` bytes from it on are buffered.
  void topUp(std::size_t bytes) {
    if (position_ + bytes <= front_.size()) return;
    if (position_ >= bufferStart_ && position_ + bytes <= bufferStart_ + bufferLength_) return;
    fillFromPosition();
  }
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
  void fillFromPosition() {
    stream_.seek(position_);
    bufferStart_ = position_;
    bufferLength_ = stream_.read(buffer_, kBufferSize);
  }

  uint32_t readBuffered(uint8_t* dest, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
      if (position_ < bufferStart_ || position_ >= bufferStart_ + bufferLength_) {
        fillFromPosition();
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
  // The next bytes, left() of them (kCopySlack more may be read).
  const uint8_t* cursor() const { return buffer_ + next_; }
  std::size_t left() const { return end_ - next_; }
  void skip(std::size_t count) { next_ += count; }
  // Moves the unread bytes to the front of the buffer and fills it behind
  // them when fewer than `bytes` are left.
  void topUp(std::size_t bytes) {
    if (end_ - next_ < bytes) fillBehindUnread();
  }

 private:
  // Called with nothing unread.
  bool refill() {
    fillBehindUnread();
    return end_ > 0;
  }
  void fillBehindUnread() {
    const std::size_t unread = end_ - next_;
    std::memmove(buffer_, buffer_ + next_, unread);
    end_ = unread + stream_.read(buffer_ + unread, kReadAhead - unread);
    next_ = 0;
  }

  SourceStream& stream_;
  uint8_t* buffer_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
};

// Hands a long stretch of OLD that NEW takes unchanged (a chain link's
// copied part is tens of MiB of CopyOld blocks) to the sink as one range,
// which the system copies file to file without this process reading it.
// NEW's sum must then be had without the bytes: it is reckoned from OLD's,
// checked before decoding, and the sums of the parts of OLD before and
// behind the range, which are read only where they are short or in memory.
class RangeCopier {
 public:
  // `oldCrc`, when known, is the sum of all of `oldFile`; `front` is the part
  // of it in memory, `scratch` kScratchSize bytes to read OLD into.
  static constexpr std::size_t kScratchSize = 64 * 1024;
  RangeCopier(SourceStream& oldFile, SinkStream& newFile, std::optional<uint32_t> oldCrc,
              std::span<const uint8_t> front, uint8_t* scratch)
      : oldFile_(oldFile),
        newFile_(newFile),
        oldCrc_(oldCrc.value_or(0)),
        oldSize_(oldCrc ? oldFile.size() : 0),
        front_(front),
        scratch_(scratch),
        active_(oldCrc.has_value()) {}
  bool active() const { return active_; }
  // How many bytes of `blocks` blocks of `blockSize` from OLD's `offset` on
  // copy() would take: the whole blocks that OLD holds, when they are long
  // enough and the sums around them can be had; else 0.
  uint64_t lengthToCopy(uint64_t offset, uint64_t blocks, uint32_t blockSize) const {
    if (!active_ || offset >= oldSize_) return 0;
    const uint64_t length = std::min(blocks, (oldSize_ - offset) / blockSize) * blockSize;
    const uint64_t summedFrom = offset < summedUpTo_ ? 0 : summedUpTo_;
    const bool sumsAtHand = offset <= front_.size() || offset - summedFrom <= kMostRead;
    const bool worth = length >= kLeastRange && oldSize_ - (offset + length) <= kMostRead;
    return worth && sumsAtHand ? length : 0;
  }
  // Has the sink copy OLD's `length` bytes from `offset` on, as
  // lengthToCopy() gave them. False when it did not; once the sink
  // refused, never again.
  bool copy(uint64_t offset, uint64_t length) {
    const uint64_t end = offset + length;
    uint32_t before = 0;
    uint32_t behind = 0;
    if (!sumBefore(offset, before) || !sumRead(end, oldSize_, 0, behind)) return false;
    const uint32_t fromOffset = crc32OfTail(oldCrc_, before, oldSize_ - offset);
    const uint32_t crc = crc32OfHead(fromOffset, behind, oldSize_ - end);
    if (!newFile_.copyFrom(oldFile_, offset, length, crc)) {
      active_ = false;
      return false;
    }
    summedUpTo_ = end;
    summed_ = crc32Combine(before, crc, length);
    return true;
  }

 private:
  // Shorter stretches are decoded.
  static constexpr uint64_t kLeastRange = 1 << 20;
  // The most bytes of OLD read for one range's sum.
  static constexpr uint64_t kMostRead = 4 << 20;

  // The sum of OLD's bytes before `offset`: on from those summed for the
  // last range where it lies behind them, from memory or a short read.
  bool sumBefore(uint64_t offset, uint32_t& crc) {
    if (offset < summedUpTo_) summedUpTo_ = summed_ = 0;
    if (offset <= front_.size()) {
      crc = crc32Update(front_.data() + summedUpTo_, offset - summedUpTo_, summed_);
      return true;
    }
    return offset - summedUpTo_ <= kMostRead && sumRead(summedUpTo_, offset, summed_, crc);
  }
  // Folds OLD's bytes [from, to) into `crc`; false when they cannot all be read.
  bool sumRead(uint64_t from, uint64_t to, uint32_t value, uint32_t& crc) {
    oldFile_.seek(from);
    while (from < to) {
      const auto want = static_cast<std::size_t>(std::min<uint64_t>(to - from, kScratchSize));
      if (oldFile_.read(scratch_, want) != want) return false;
      value = crc32Update(scratch_, want, value);
      from += want;
    }
    crc = value;
    return true;
  }

  SourceStream& oldFile_;
  SinkStream& newFile_;
  uint32_t oldCrc_;
  uint64_t oldSize_;
  std::span<const uint8_t> front_;
  uint8_t* scratch_;
  bool active_;
  uint64_t summedUpTo_ = 0;  // OLD's bytes before this sum to `summed_`
  uint32_t summed_ = 0;
};

// Collects NEW and hands it to the sink in large pieces. Blocks are decoded
// straight into it.
class OutputBuffer {
 public:
  // `buffer` holds kOutputSize + kCopySlack bytes.
  OutputBuffer(SinkStream& sink, uint8_t* buffer, RangeCopier& ranges)
      : sink_(sink), buffer_(buffer), ranges_(ranges) {}
  ~OutputBuffer() { flush(); }
  // Whether copyFromOld() may take stretches of OLD.
  bool copiesFromOld() const { return ranges_.active(); }
  // Appends the first of `blocks` blocks of OLD from `offset` on, copied
  // by the system (RangeCopier). Returns how many it copied.
  uint64_t copyFromOld(uint64_t offset, uint64_t blocks, uint32_t blockSize) {
    const uint64_t length = ranges_.lengthToCopy(offset, blocks, blockSize);
    if (length == 0) return 0;
    flush();
    return ranges_.copy(offset, length) ? length / blockSize : 0;
  }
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
  RangeCopier& ranges_;
  std::size_t length_ = 0;
  uint8_t carried_[format::kMaxBlockSize + kCopySlack];
};

// Blocks of up to this many bytes are decoded without a branch on the mode,
// as one 8-byte word or, above kSmallBlock / 2, as two.
constexpr uint32_t kSmallBlock = 16;

// Counts the blocks whose mode differs from that of the block 16 before:
// modes that repeat with a period of 1, 2, 4, 8 or 16 blocks are what a
// branch predictor follows; where they do not, branches cost more than the
// branch-free path.
struct ModeHistory {
  static constexpr uint32_t kPeriod = 16;  // blocks: 2 bits each, twice over in `last`
  // Adds a block and counts it.
  void addAndCount(uint64_t mode) {
    add(mode);
    irregular += ((last ^ (last >> (2 * kPeriod))) & 3) != 0;
  }
  // Adds a block; tally() counts the last kPeriod at once, for less work a block.
  void add(uint64_t mode) { last = (last << 2) | mode; }
  // Adds kPeriod CopyOld blocks.
  void addCopyPeriod() { last <<= 2 * kPeriod; }
  void tally() {
    const uint64_t differ = last ^ (last >> (2 * kPeriod));
    // One bit (the low one of its two) for each of the last 16 blocks that
    // differs, then those bits summed in pairs, nibbles and bytes.
    uint32_t bits = static_cast<uint32_t>((differ | (differ >> 1)) & 0x55555555);
    bits = (bits & 0x33333333) + ((bits >> 2) & 0x33333333);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F;
    irregular += (bits * 0x01010101) >> 24;
  }
  // The last 32 modes, a byte each, the latest last; and back.
  void unpackInto(uint8_t* modes) const {
    for (uint32_t k = 0; k < 2 * kPeriod; ++k) modes[k] = (last >> (2 * (2 * kPeriod - 1 - k))) & 3;
  }
  void packFrom(const uint8_t* modes) {
    last = 0;
    for (uint32_t k = 0; k < 2 * kPeriod; ++k) last = (last << 2) | modes[k];
  }
  // Counts `count` blocks whose modes, a byte each, follow those of the 32
  // blocks before them at `modes`: no branch, so the compiler does many at
  // once.
  void countAfter(const uint8_t* modes, uint32_t count) {
    uint32_t differ = 0;
    for (uint32_t k = 0; k < count; ++k) differ += modes[2 * kPeriod + k] != modes[kPeriod + k];
    irregular += differ;
  }
  uint64_t last = 0;  // the last 32 modes, the latest lowest
  uint32_t irregular = 0;
};

// Reads a period of CopyOld blocks into `blocks` at once; `previous` is
// the block before them. Kept out of the decoding loop, whose registers it
// would otherwise take.
template <typename Old>
void copyPeriod(Old& old, uint8_t* blocks, uint32_t blockSize,
                                  const uint8_t* previous) {
  constexpr uint32_t kPeriod = ModeHistory::kPeriod;
  const uint32_t filled = old.read(blocks, kPeriod * blockSize);
  if (filled < kPeriod * blockSize) {
    keepBehindShortRead(blocks, kPeriod, blockSize, filled, previous);
  }
}

// Copies the CopyOld blocks that come next, at most `most` of them, through
// the sink's copy from OLD (RangeCopier), behind the `read` blocks whose
// modes were read already (a jump there). Returns how many it copied, the
// last one also read into `last`, which has kCopySlack bytes behind. When
// it copied none, `noCopyBefore` is set to the control bit where those
// blocks end: no later part of them can be copied either.
template <typename Old, typename Output>
uint32_t copyStretch(ControlBitReader& control, Old& old, Output& sink,
                                       uint32_t blockSize, uint32_t most, uint8_t* last,
                                       uint64_t& noCopyBefore, uint32_t read = 0) {
  if (most <= read) return 0;
  const uint64_t zeros = control.zeroBitsAhead(uint64_t{2} * (most - read));
  const uint64_t from = old.position();
  // A copy takes 1 MiB or more: many more blocks than were read.
  const uint64_t blocks = sink.copyFromOld(from, read + zeros / 2, blockSize);
  if (blocks == 0) {
    noCopyBefore = control.bitsRead() + zeros;
    return 0;
  }
  control.skipTo(control.bitsRead() + 2 * (blocks - read));
  old.seek(from + blocks * blockSize - blockSize);
  old.read(last, blockSize);
  return static_cast<uint32_t>(blocks);
}

// What a block's two mode bits, as read (the first one lowest), make of it:
// masks that choose without a branch and the bytes and bits it takes. 32
// bytes, so that the code finds its row in one step.
struct ModeRow {
  uint64_t fromLiterals;  // all ones when the bytes come from the literals
  uint64_t seeks;         // all ones when OLD moves to the offset first
  uint32_t mergeLanes;    // the block's bytes, for MergeOld
  uint32_t literalBytes;  // literals taken besides a MergeOld block's
  uint64_t oldBytes;      // how far OLD moves on
};
static_assert(sizeof(ModeRow) == 32);

// A block of the branch-free path as the first pass reads it from the
// control bits: where its bytes lie (OLD's or the literals'), and for a
// MergeOld block its replaced bytes and where their literals start.
struct SmallBlock {
  const uint8_t* from;
  uint32_t literalAt;  // from the first literal of the pass
  uint32_t pattern;    // bit k: byte k takes the next literal
};

// Blocks read by the first pass before the second writes them: far enough
// that the OLD bytes of a SeekOld block, asked for in the first pass, have
// come from memory when the second needs them.
constexpr uint32_t kSmallBlocksAhead = 256;
// The most control bits a small block takes: a SeekOld block's. Two
// blocks take no more than the 56 bits that topping up the cache leaves.
constexpr uint32_t kMostSmallBlockBits = 26;

// Writes `count` blocks of `length` bytes, as the first pass read them, to
// `out`: kWords 8-byte loads a block, with no branch and nothing carried
// from one block to the next, so that the processor overlaps many blocks.
template <typename Merge, unsigned kWords>
void writeSmallBlocks(const SmallBlock* blocks, uint32_t count, const uint8_t* literals,
                      uint8_t* out, uint32_t length) {
  for (const SmallBlock* block = blocks; block != blocks + count; ++block) {
    const uint8_t* const replacements = literals + block->literalAt;
    const uint32_t pattern = block->pattern;
    writeU64le(out, 0,
               Merge::merge(readU64le(block->from, 0), readU64le(replacements, 0),
                            pattern & 0xFF));
    if constexpr (kWords == 2) {
      const uint32_t firstCount = Merge::literalCount(pattern & 0xFF);
      writeU64le(out, 8,
                 Merge::merge(readU64le(block->from, 8), readU64le(replacements, firstCount),
                              pattern >> 8));
    }
    out += length;
  }
}

// Decodes up to `count` blocks of `length` bytes (1 to 8 * kWords) into
// `out`, keeping `history`. Blocks this short often come in a mix of modes
// that no branch predictor follows, so here the mode chooses where a
// block's bytes come from rather than which code runs: every block is
// kWords 8-byte loads from OLD in memory or from the literals, with a
// MergeOld block's literals placed into each word. It stops before a block
// whose bytes are not all at hand (OLD outside the part in memory that the
// first block reads, too few literals left, the last control bytes), which
// the caller decodes the general way. Returns how many blocks it decoded.
//
// Blocks go in two passes of up to kSmallBlocksAhead: the first follows
// the control bits, where each block waits on the one before, and notes
// where every block's bytes lie; the second moves them.
template <typename Merge, unsigned kWords, typename Old, typename Literals>
uint32_t decodeSmallBlocks(ControlBitReader& control, Old& old, Literals& literals,
                           uint8_t* out, uint32_t count, uint32_t length, ModeHistory& history) {
  static_assert(kWords == 1 || kWords == 2);
  constexpr uint32_t kReach = 8 * kWords;  // bytes loaded and stored a block
  constexpr std::size_t kTopUp = 256;
  old.topUp(kTopUp);
  // The control bits wait in `cache`, the next one lowest, `cached` of them
  // valid; the bytes from `next` on are not in it yet. Topping it up takes
  // no branch and leaves 56 bits or more, enough for two blocks: 8 bytes
  // are loaded from `next`, which advances by the whole bytes that fit.
  // Each pass takes no more blocks than the control bytes hold whatever
  // their modes, so the last few are left to the caller.
  const uint8_t* const controlBytes = control.bytes();
  const uint64_t controlBits = uint64_t{control.size()} * 8;
  uint64_t next = control.bitsRead() >> 3;
  uint64_t cache = 0;
  uint64_t cached = 0;
  // Blocks whose bits can all be loaded 8 bytes at a time from bit `bit` on.
  const auto blocksInControl = [&](uint64_t bit) -> uint64_t {
    const uint64_t reach = bit + 2 * 64;
    return controlBits >= reach ? (controlBits - reach) / kMostSmallBlockBits : 0;
  };
  if (blocksInControl(control.bitsRead()) == 0) return 0;

  // OLD is read from one part in memory, where its position lies now: the
  // front (all kReach bytes loaded there) or else the buffer (its `length`
  // bytes there, the slack behind covering the rest).
  uint64_t oldAt = old.position();
  const std::span<const uint8_t> front = old.front();
  const auto window = old.buffered();
  const bool fromFront = oldAt + kReach <= front.size();
  const uint8_t* const oldBytes = fromFront ? front.data() : window.data;
  const uint64_t oldStart = fromFront ? 0 : window.start;
  const uint64_t oldSpan = fromFront ? front.size() - kReach + 1
                           : window.length >= length ? window.length - length + 1
                                                     : 0;
  // OLD's offset `at` lies at oldBase + at (wrapping below the start).
  const uintptr_t oldBase =
      reinterpret_cast<uintptr_t>(oldBytes) - static_cast<uintptr_t>(oldStart);

  constexpr uint64_t kAll = ~uint64_t{0};
  const uint32_t lanes = (1u << length) - 1;
  const ModeRow rows[4] = {
      {0, 0, 0, 0, length},        // CopyOld
      {0, kAll, 0, 0, length},     // SeekOld
      {0, 0, lanes, 0, length},    // MergeOld
      {kAll, 0, 0, length, 0},     // Literal
  };
  // The control bits of each, a byte apiece in the same order.
  const uint64_t bitsOfMode = uint64_t{2} | uint64_t{26} << 8 | uint64_t{2 + length} << 16 |
                              uint64_t{2} << 24;
  // The modes of the 32 blocks before the pass, then those of the pass.
  uint8_t modes[2 * ModeHistory::kPeriod + kSmallBlocksAhead];
  history.unpackInto(modes);
  SmallBlock blocks[kSmallBlocksAhead];
  uint32_t done = 0;
  uint64_t bit = control.bitsRead();
  while (done < count) {
    // No block takes more literals than its length.
    literals.topUp(kTopUp);
    const uint8_t* const literalsStart = literals.cursor();
    const uint64_t ahead = std::min<uint64_t>({count - done, kSmallBlocksAhead,
                                               blocksInControl(bit), literals.left() / length});
    if (ahead == 0) break;
    next = bit >> 3;
    cache = readU64le(controlBytes, next) >> (bit & 7);
    cached = 56 - (bit & 7);
    next += 7;
    const uintptr_t literalsBase = reinterpret_cast<uintptr_t>(literalsStart);
    uint64_t literal = 0;  // literals taken in this pass
    uint8_t* const passModes = modes + 2 * ModeHistory::kPeriod;
    uint32_t read = 0;
    // Reads one block; false when its OLD bytes are not at hand.
    const auto readBlock = [&]() {
      const uint64_t code = cache & 3;
      const ModeRow& row = rows[code];
      // Chosen by the mask, not by a branch, which a seek would mispredict.
      const uint64_t at = oldAt ^ ((((cache >> 2) & 0xFFFFFF) ^ oldAt) & row.seeks);
      if (((at - oldStart) & ~row.fromLiterals) >= oldSpan) return false;  // wraps below
      // A 0 bit among a MergeOld block's control bits replaces that byte.
      // A second word takes the literals behind those of the first.
      const uint32_t pattern = ~static_cast<uint32_t>(cache >> 2) & row.mergeLanes;
      uint64_t taken = row.literalBytes + Merge::literalCount(pattern & 0xFF);
      if constexpr (kWords == 2) taken += Merge::literalCount(pattern >> 8);
      // Only the chosen address is read.
      const uintptr_t from = row.fromLiterals ? literalsBase + static_cast<uintptr_t>(literal)
                                              : oldBase + static_cast<uintptr_t>(at);
      __builtin_prefetch(reinterpret_cast<const void*>(from));
      blocks[read] = {reinterpret_cast<const uint8_t*>(from), static_cast<uint32_t>(literal),
                      pattern};
      passModes[read] = static_cast<uint8_t>(code);
      literal += taken;
      oldAt = at + row.oldBytes;
      // The next block's mode waits on this shift: the bits are taken from
      // a constant, not from memory.
      const uint64_t advance = (bitsOfMode >> (code * 8)) & 0xFF;
      cache >>= advance;
      cached -= advance;
      ++read;
      return true;
    };
    bool stopped = false;
    while (read < ahead) {
      // Whole bytes only, as many as fit beside the bits still unread.
      cache |= readU64le(controlBytes, next) << cached;
      next += (63 - cached) >> 3;
      cached |= 56;
      if (!readBlock()) {
        stopped = true;
        break;
      }
      if (read == ahead) break;
      if (!readBlock()) {
        stopped = true;
        break;
      }
    }
    bit = next * 8 - cached;
    writeSmallBlocks<Merge, kWords>(blocks, read, literalsStart, out, length);
    history.countAfter(modes, read);
    std::memmove(modes, modes + read, 2 * ModeHistory::kPeriod);
    literals.skip(literal);
    out += std::size_t{read} * length;
    done += read;
    if (stopped) break;
  }
  history.packFrom(modes);
  control.skipTo(bit);
  old.seek(oldAt);
  return done;
}

// The same with the byte shuffle, compiled for the processors that have it
// and called only on those: everything it calls is compiled into it.
#ifdef ZPT_MERGE_BY_SHUFFLE
template <unsigned kWords, typename Old, typename Literals>
ZPT_SHUFFLE_TARGET [[gnu::flatten]] uint32_t decodeSmallBlocksByShuffle(
    ControlBitReader& control, Old& old, Literals& literals, uint8_t* out, uint32_t count,
    uint32_t length, ModeHistory& modes) {
  return decodeSmallBlocks<MergeByShuffle, kWords>(control, old, literals, out, count, length,
                                                    modes);
}
#endif

template <unsigned kWords, typename Old, typename Literals>
uint32_t decodeSmallBlocksHere(bool byShuffle, ControlBitReader& control, Old& old,
                               Literals& literals, uint8_t* out, uint32_t count, uint32_t length,
                               ModeHistory& modes) {
#if defined(__aarch64__)
  // Every ARM64 processor has the byte shuffle (NEON): no other way is
  // compiled in.
  (void)byShuffle;
  return decodeSmallBlocksByShuffle<kWords>(control, old, literals, out, count, length, modes);
#else
#ifdef ZPT_MERGE_BY_SHUFFLE
  if (byShuffle) {
    return decodeSmallBlocksByShuffle<kWords>(control, old, literals, out, count, length, modes);
  }
#endif
  (void)byShuffle;
  return decodeSmallBlocks<MergeBySteps, kWords>(control, old, literals, out, count, length,
                                                  modes);
#endif
}

}  // namespace

PatchStatus Patcher::decodeBlocks(const ModuleHeader& header, SourceStream& oldFile,
                                  SinkStream& newFile, SourceStream& archive,
                                  std::optional<uint32_t> oldCrc) {
  ControlBitReader control(archive, header.controlLength,
                           controlKeyByte(password_, header.flags));
  if (control.allocationFailed()) return PatchStatus::OutOfMemory;
  constexpr std::size_t kLiteralsAt = kOutputSize + kCopySlack;
  constexpr std::size_t kOldAt = kLiteralsAt + BufferedReader::kReadAhead + kCopySlack;
  constexpr std::size_t kScratchAt = kOldAt + OldReader::kBufferSize + kCopySlack;
  std::unique_ptr<uint8_t[]> buffers(
      new (std::nothrow) uint8_t[kScratchAt + RangeCopier::kScratchSize]);
  if (!buffers) return PatchStatus::OutOfMemory;
  const std::span<const uint8_t> oldFront = oldFile.front(format::kOldInMemory);
  RangeCopier ranges(oldFile, newFile, oldCrc, oldFront, buffers.get() + kScratchAt);
  OutputBuffer sink(newFile, buffers.get(), ranges);
  // Literals are read in order; OLD is read anywhere in its first 16 MiB
  // (and a block behind), in order elsewhere.
  BufferedReader literals(archive, static_cast<uint32_t>(moduleOffset_ + header.dataOffset),
                          buffers.get() + kLiteralsAt);
  OldReader old(oldFile, oldFront, buffers.get() + kOldAt);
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
  // Kept with the zero-filled data, not stored in the program's file.
  alignas(8) static uint8_t zerosBefore[format::kMaxBlockSize];
  const uint8_t* previous = zerosBefore;
  SeekPrefetcher prefetcher(control, header, blockSize, old.front());
  constexpr uint32_t kJudgedBlocks = 4096;
  constexpr uint32_t kSeeksToPrefetch = 8;  // more than one block in 8 seeks
  bool prefetching = false;
  uint32_t seeks = 0;
  // Small full blocks whose modes change often take the branch-free path,
  // which needs no reading ahead; the last, shorter one does not. Where
  // modes change seldom or in a pattern, branches cost less.
  const bool smallBlocks = blockSize >= 1 && blockSize <= kSmallBlock;
  const uint32_t fullBlocks =
      smallBlocks ? std::min(header.blockCount, header.newSize / blockSize) : 0;
  constexpr uint32_t kIrregularToBranchFree = 4;  // one block in 4
  constexpr uint32_t kSlowStretch = 32;
  bool branchFree = false;
  const bool byShuffle = byteShuffleAvailable();
  uint32_t fastFrom = 0;
  ModeHistory modes;

  // Blocks are decoded in runs that end where a progress step is due, where
  // reading ahead is judged again, or where the output buffer is full, so
  // that the loop over a run's blocks checks none of these.
  const uint32_t blocksPerRun = static_cast<uint32_t>(kOutputSize / std::max<uint32_t>(blockSize, 1));
  uint32_t total = 0;
  uint64_t nextStep = 0;  // never wraps around
  // Where OLD is copied by the system, the block before is kept here, and
  // below this control bit no copy is tried.
  uint8_t lastCopied[format::kMaxBlockSize + kCopySlack];
  uint64_t noCopyBefore = 0;
  // The run before ended at a jump to where a copy may start.
  bool seekCopyPending = false;
  for (uint32_t i = 0; i < header.blockCount;) {
    // A copy of OLD may have passed several steps.
    while (i >= nextStep) {
      hooks_.step(*this);
      nextStep += interval;
    }
    // The branch-free path pays where modes change without a pattern,
    // reading ahead where seeks are frequent: both judged every
    // kJudgedBlocks blocks by the blocks before.
    if (i % kJudgedBlocks == 0) {
      const bool wasPrefetching = prefetching;
      branchFree =
          smallBlocks && (i == 0 || modes.irregular * kIrregularToBranchFree > kJudgedBlocks);
      prefetching = !branchFree && seeks * kSeeksToPrefetch > kJudgedBlocks;
      seeks = 0;
      modes.irregular = 0;
      if (prefetching && !wasPrefetching) prefetcher.resync(i, control.bitsRead(), total);
    }
    if (seekCopyPending) {
      // OLD stands where the jump of block `i` led.
      seekCopyPending = false;
      const uint32_t most = std::min(header.blockCount - i, (header.newSize - total) / blockSize);
      const uint32_t blocks =
          copyStretch(control, old, sink, blockSize, most, lastCopied, noCopyBefore, 1);
      if (blocks > 0) {
        previous = lastCopied;
        i += blocks;
        total += blocks * blockSize;  // whole blocks only
      } else {
        // The block the jump led to, which may be NEW's last and short:
        // NEW grows by its length, not by a whole block's.
        const uint32_t length = std::min(blockSize, header.newSize - total);
        uint8_t* block = sink.reserve(length, previous);
        const uint32_t filled = old.read(block, length);
        if (filled < length) keepBehindShortRead(block, 1, length, filled, previous);
        previous = block;
        sink.commit(length);
        i += 1;
        total += length;
      }
      modes.last = 0;
      continue;
    }
    if (sink.copiesFromOld() && !prefetching && blockSize > 0 &&
        control.bitsRead() >= noCopyBefore && control.nextBitsZero(2 * ModeHistory::kPeriod)) {
      const uint32_t most = std::min(header.blockCount - i, (header.newSize - total) / blockSize);
      if (const uint32_t copied =
              copyStretch(control, old, sink, blockSize, most, lastCopied, noCopyBefore)) {
        modes.last = 0;  // all CopyOld, as far as it looks back
        previous = lastCopied;
        i += copied;
        total += copied * blockSize;
        continue;
      }
    }
    const auto runEnd = static_cast<uint32_t>(
        std::min<uint64_t>({header.blockCount, nextStep, uint64_t{i} + blocksPerRun,
                            (uint64_t{i} / kJudgedBlocks + 1) * kJudgedBlocks}));
    uint8_t* block = sink.reserve((runEnd - i) * blockSize, previous);
    uint32_t runBytes = 0;
    bool copyAhead = false;
    while (i < runEnd && !copyAhead) {
      if (branchFree && i >= fastFrom && i < fullBlocks) {
        const uint32_t fastCount = std::min(runEnd, fullBlocks) - i;
        const uint32_t done =
            blockSize <= kSmallBlock / 2
                ? decodeSmallBlocksHere<1>(byShuffle, control, old, literals, block, fastCount,
                                           blockSize, modes)
                : decodeSmallBlocksHere<2>(byShuffle, control, old, literals, block, fastCount,
                                           blockSize, modes);
        // When no block could be taken, the next ones are decoded the
        // general way for a while rather than asked for again each time.
        if (done == 0) fastFrom = i + kSlowStretch;
        i += done;
        block += done * blockSize;
        runBytes += done * blockSize;
        total += done * blockSize;
        if (done > 0) previous = block - blockSize;
        if (i == runEnd) break;
      }
      // The general way: the whole run, or the one block where the
      // branch-free path stopped.
      const uint32_t generalEnd = branchFree ? i + 1 : runEnd;
      while (i < generalEnd && !copyAhead) {
        static_assert(SeekPrefetcher::kBlocksAhead == ModeHistory::kPeriod);
        if (i % ModeHistory::kPeriod == 0) {
          modes.tally();
          if (prefetching) prefetcher.advanceTo(i);
          // A period of CopyOld blocks (a chain link's copied part is
          // nothing else) is one copy.
          constexpr uint32_t kPeriod = ModeHistory::kPeriod;
          const uint32_t periodBytes = kPeriod * blockSize;
          if (!prefetching && i + kPeriod <= generalEnd &&
              periodBytes <= header.newSize - total && control.nextBitsZero(2 * kPeriod)) {
            control.readBits(2 * kPeriod);
            modes.addCopyPeriod();
            copyPeriod(old, block, blockSize, previous);
            previous = block + periodBytes - blockSize;
            block += periodBytes;
            runBytes += periodBytes;
            total += periodBytes;
            i += kPeriod;
            continue;
          }
        }
        const uint32_t length = std::min(blockSize, header.newSize - total);
        const BlockMode mode = readMode(control);
        modes.add(static_cast<uint64_t>(mode));
        uint32_t filled = 0;
        switch (mode) {
          case BlockMode::CopyOld:
          case BlockMode::MergeOld:
            filled = old.read(block, length);
            break;
          case BlockMode::SeekOld:
            old.seek(readSeekOffset(control));
            ++seeks;
            // A jump to where a long copy starts (a chain link's copied
            // part) ends the run: the copy is tried at once, this block
            // its first.
            copyAhead = sink.copiesFromOld() && !prefetching && blockSize > 0 &&
                        control.bitsRead() >= noCopyBefore &&
                        control.nextBitsZero(2 * ModeHistory::kPeriod);
            if (!copyAhead) filled = old.read(block, length);
            break;
          case BlockMode::Literal:
            filled = literals.read(block, length);
            break;
        }
        if (copyAhead) break;
        if (filled < length) keepBehindShortRead(block, 1, length, filled, previous);
        if (mode == BlockMode::MergeOld) mergeLiterals(control, literals, block, length);
        previous = block;
        block += length;
        runBytes += length;
        total += length;
        ++i;
      }
    }
    sink.commit(runBytes);
    seekCopyPending = copyAhead;
  }
  // A copy of OLD may have passed the last steps, as it may pass any.
  while (nextStep < header.blockCount) {
    hooks_.step(*this);
    nextStep += interval;
  }
  sink.flush();
  hooks_.finish(*this);
}

}  // namespace zpt
