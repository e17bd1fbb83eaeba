// Byte streams the engine reads and writes: files through the platform, or
// memory for checking a patch without touching disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zpt {

namespace platform {
class InputFile;
}

class SourceStream {
 public:
  static constexpr int kEnd = -1;

  virtual ~SourceStream() = default;
  // Reads up to `size` bytes into `dest`; fewer only at the end or on error.
  virtual std::size_t read(uint8_t* dest, std::size_t size) = 0;
  // The next byte (0 to 255), or kEnd at the end or on error.
  virtual int readByte() = 0;
  // Positions the stream `offset` bytes from its start. Positioning past the
  // end succeeds; reads there deliver nothing.
  virtual void seek(uint64_t offset) = 0;
  virtual uint64_t position() const = 0;
  // Length of the whole stream in bytes.
  virtual uint64_t size() const = 0;
  // The first `bytes` of the stream (fewer when it is shorter) in memory, for
  // readers that take bytes straight from there: a byte span's own, or a
  // memory map of a file. Empty where that cannot be had.
  virtual std::span<const uint8_t> front(uint64_t bytes) { (void)bytes; return {}; }
  // The file the stream reads, for sinks that have the system copy from it;
  // null for streams that are not a file of their own.
  virtual platform::InputFile* openFile() { return nullptr; }
};

class SinkStream {
 public:
  virtual ~SinkStream() = default;
  // False when not all bytes could be written; the stream is then failed and
  // every later write fails as well.
  virtual bool write(const uint8_t* data, std::size_t size) = 0;
  // Writes the `length` bytes of `source` from `offset` on, whose CRC-32 is
  // `crc` (for sinks that sum what they pass), having the system copy them
  // file to file where it can, so that they never pass through this
  // process. False, with nothing written, where that cannot be done: the
  // caller then writes the bytes itself. A failure once bytes were copied
  // fails the stream, as a write would.
  virtual bool copyFrom(SourceStream& source, uint64_t offset, uint64_t length, uint32_t crc) {
    (void)source, (void)offset, (void)length, (void)crc;
    return false;
  }
};

}  // namespace zpt
