// CRC-32 of a whole file.
#pragma once

#include <cstdint>
#include <string>

#include "platform/stream.h"

namespace zpt {

// CRC-32 of the file's contents; 0 when it cannot be opened. A read error
// ends the sum like the end of the file.
uint32_t crc32OfFile(const std::string& path);

// CRC-32 of all of `stream`, which is left at its start; `summed`, where
// given, receives how many bytes were read. With `fromFront`, an OLD file
// that the decoder reads from memory whole is mapped now, for it, and
// summed there.
uint32_t crc32OfStream(SourceStream& stream, uint64_t* summed = nullptr,
                       bool fromFront = false);

// Passes every write on to `sink` and sums the bytes it passes: a file is
// checked as it is written, while each piece is still in the processor's
// cache, rather than read back.
class CrcTakingSink final : public SinkStream {
 public:
  explicit CrcTakingSink(SinkStream& sink) : sink_(sink) {}
  bool write(const uint8_t* data, std::size_t size) override;
  // Takes the sum of the copied bytes from `crc`.
  bool copyFrom(SourceStream& source, uint64_t offset, uint64_t length, uint32_t crc) override;
  uint32_t crc() const { return crc_; }
  // How many bytes were passed on as copies, summed without being read.
  uint64_t copiedBytes() const { return copied_; }

 private:
  SinkStream& sink_;
  uint32_t crc_ = 0;
  uint64_t copied_ = 0;
};

}  // namespace zpt
