// Every service the system takes from the operating system: console text,
// progress marks, the program's own path, files and their times. The only
// header whose implementation makes system calls (posix.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/stream.h"

namespace zpt::platform {

// Called once at program start: a write beyond a file-size limit must fail
// with an error rather than end the process.
void startProcess();

// Console text (standard error), unbuffered and byte for byte.
void writeConsole(std::string_view text);

// Standard output (the installer's progress marks, the builder's reports),
// written through at once, so every point where output is flushed holds by
// construction.
void writeOutput(std::string_view text);
// True when standard error is a terminal, where progress may be drawn.
bool consoleIsTerminal();

// Full path of the running program's own file, whatever argv[0] says.
std::string executablePath();

// Asks for large memory pages behind a big table that is accessed at
// random, which spares most address translation misses. Only advice.
void adviseLargePages(void* data, std::size_t bytes);

// True when a file or directory of that name exists.
bool exists(const std::string& path);
bool isDirectory(const std::string& path);

// The paths of the regular files below `folder` (symbolic links followed),
// relative to it with '/' between parts, sorted bytewise. False when the
// folder or one below it cannot be read.
bool listFilesBelow(const std::string& folder, std::vector<std::string>& files);

// Access and modification time of a file, in seconds since 1970.
struct FileTimes {
  int64_t accessTime = 0;
  int64_t modifyTime = 0;
};
bool fileTimes(const std::string& path, FileTimes& times);

// Adds execute permission wherever the file grants read permission.
bool makeExecutable(const std::string& path);

// Copies `from` onto `to`, replacing a file of that name, with the source's
// permission bits, and flushes the copy to disk. False on any failure.
bool copyFile(const std::string& from, const std::string& to);

// Sets access and modification time, in seconds since 1970.
bool setFileTimes(const std::string& path, int32_t accessTime, int32_t modifyTime);

// A buffered file opened for binary reading.
class InputFile final : public SourceStream {
 public:
  // Nothing when the file cannot be opened for reading.
  static std::unique_ptr<InputFile> open(const std::string& path);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  std::size_t read(uint8_t* dest, std::size_t size) override;
  int readByte() override;
  void seek(uint64_t offset) override { position_ = offset; }
  uint64_t position() const override { return position_; }
  uint64_t size() const override;

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  bool fill();

  static constexpr std::size_t kBufferSize = 64 * 1024;
  int fd_;
  uint64_t position_ = 0;
  uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
  std::unique_ptr<uint8_t[]> buffer_{new uint8_t[kBufferSize]};
};

// A new file written under a temporary name in the folder of `target`, which
// it replaces in one rename once complete. `target` may be a symbolic link:
// the file it leads to is replaced. Dropped without commit(), the temporary
// file is removed and `target` is left as it was.
class ReplacementFile final : public SinkStream {
 public:
  // Permission bits come from `target` when it exists, else from
  // `modeDonor` when that exists, else the usual default for new files.
  // Nothing when the temporary file cannot be created.
  static std::unique_ptr<ReplacementFile> create(const std::string& target,
                                                 const std::string& modeDonor);
  ~ReplacementFile() override;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool write(const uint8_t* data, std::size_t size) override;

  // Flushes all written bytes to disk, sets the times and closes the file.
  // False when any write, the flush or the close failed.
  bool finish(int32_t accessTime, int32_t modifyTime);
  bool finish();
  // Where the bytes are until commit().
  const std::string& temporaryPath() const { return temporaryPath_; }
  // Renames the finished file onto the target. False when that failed, in
  // which case the temporary file is removed.
  bool commit();

 private:
  ReplacementFile(int fd, std::string temporaryPath, std::string finalPath);
  bool flushBuffer();

  static constexpr std::size_t kBufferSize = 64 * 1024;
  int fd_;
  bool failed_ = false;
  bool committed_ = false;
  std::string temporaryPath_;
  std::string finalPath_;
  std::size_t bufferLength_ = 0;
  std::unique_ptr<uint8_t[]> buffer_{new uint8_t[kBufferSize]};
};

}  // namespace zpt::platform
