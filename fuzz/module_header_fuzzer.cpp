// A module's header and text fields at an arbitrary offset of an arbitrary
// file, read as the installation checks them and as the listing shows them.
// Input: the module's offset (one byte), then the file.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/module_reader.h"
#include "engine/patcher.h"
#include "front/listing.h"
#include "fuzz/fuzz_input.h"
#include "module/check_words.h"
#include "module/header.h"
#include "platform/memory_stream.h"

namespace {

// One file per process, rewritten for every input.
const std::string& scratchFile() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkstemp fills in the X's in place, so
    // afterwards pattern is the path of a file that exists.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zpt-fuzz-header-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    ZPT_FUZZ_CHECK(fd >= 0);
    ::close(fd);
    std::atexit([] { ::unlink(scratchFile().c_str()); });
    return pattern;
  }();
  return path;
}

void writeScratchFile(std::span<const uint8_t> bytes) {
  // No O_CREAT, since scratchFile() has made the file. O_TRUNC matters: without it the tail of a
  // longer earlier input would stay behind a shorter one.
  const int fd = ::open(scratchFile().c_str(), O_WRONLY | O_TRUNC);
  ZPT_FUZZ_CHECK(fd >= 0);
  ZPT_FUZZ_CHECK(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

bool holdsNul(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zpt;
  fuzz::FuzzInput input({data, size});
  // At most 255, and possibly beyond the end of a short file; reading the header must then fail.
  const uint32_t offset = input.takeU8();
  const auto file = input.rest();

  MemorySource archive(file);
  archive.seek(offset);
  ModuleHeader header;
  const bool headerRead = readModuleHeader(archive, header);
  // Holds in both directions: a file that ends exactly with the header is enough, one byte less is
  // not.
  ZPT_FUZZ_CHECK(headerRead == (file.size() >= offset + format::kHeaderSize));
  ModuleTexts texts;
  const bool textsRead = headerRead && readModuleTexts(archive, header, texts);
  // Summed in 64 bits, as the lengths come from arbitrary bytes. The value means something only if
  // the header was read.
  const uint64_t textsEnd = uint64_t{offset} + format::kHeaderSize + header.textsLength();
  if (headerRead) {
    ZPT_FUZZ_CHECK(textsRead == (file.size() >= textsEnd));
    // Only upper bounds: a stored field may contain NULs while the text made from it may not, so
    // the text can be shorter than its field.
    ZPT_FUZZ_CHECK(texts.producer.size() <= header.producerLength);
    ZPT_FUZZ_CHECK(texts.oldName.size() <= header.oldNameLength);
    ZPT_FUZZ_CHECK(texts.newName.size() <= header.newNameLength);
    ZPT_FUZZ_CHECK(texts.comment.size() <= header.commentLength);
    ZPT_FUZZ_CHECK(!holdsNul(texts.producer) && !holdsNul(texts.oldName) &&
                   !holdsNul(texts.newName) && !holdsNul(texts.comment));
  }
  if (textsRead) {
    // However short the texts came out, the stored lengths decide where reading stops, and the
    // control stream starts there.
    ZPT_FUZZ_CHECK(archive.position() == textsEnd);
    // The installation's checks, in its order.
    if (magicMatches(header)) ZPT_FUZZ_CHECK(magicMatchesIgnoringCase(header));
    // Recomputed from the header and three of the texts; the OLD name isn't passed. The third word
    // has to follow from the two stored ones, so all three must agree for the header to count as
    // consistent.
    const CheckWords words = computeCheckWords(header, texts.producer, texts.newName, texts.comment);
    const bool consistent = words.checkA == header.checkA && words.checkB == header.checkB &&
                            header.checkC == ((header.checkA << format::kCheckWordShift) ^ header.checkB);
    ZPT_FUZZ_CHECK(verifyHeaderChecks(header, texts.producer, texts.newName, texts.comment) ==
                   consistent);
    // The subtraction can't wrap, because textsRead was just shown to imply that the file reaches
    // textsEnd. Only one direction is checked: passing the limits implies the two bounds below,
    // not the reverse.
    const bool limits = withinLimits(header, file.size() - textsEnd);
    if (limits) {
      ZPT_FUZZ_CHECK(header.blockSize <= format::kMaxBlockSize);
      ZPT_FUZZ_CHECK(textsEnd + header.controlLength <= file.size());
    }
  }

  // The listing reads the same file from disk.
  writeScratchFile(file);
  Patcher patcher(silentProgress());
  patcher.setModuleOffset(offset);
  const ListingRead read = patcher.readListingHeader(scratchFile());
  ListingRead expected = ListingRead::Read;
  // The first failing check decides. A file too short for a header counts as BadMagic, and one
  // with both a wrong version and cut texts as BadVersion, not Truncated.
  if (!headerRead || !magicMatchesIgnoringCase(header)) {
    expected = ListingRead::BadMagic;
  } else if (!versionMatches(header)) {
    expected = ListingRead::BadVersion;
  } else if (!textsRead) {
    expected = ListingRead::Truncated;
  }
  ZPT_FUZZ_CHECK(read == expected);
  const std::string line = listingLine(1, patcher);
  if (read == ListingRead::Read) {
    ZPT_FUZZ_CHECK(patcher.oldName() == texts.oldName && patcher.newName() == texts.newName &&
                   patcher.producer() == texts.producer && patcher.comment() == texts.comment);
    ZPT_FUZZ_CHECK(patcher.passwordProtected() == (header.passwordCrc != 0 ? 1 : 0));
    // For a protected module that updates app.bin in place this is "#01-app.bin=>app.bin *PWD*"
    // and the line end. The space after the names is there without a password too.
    ZPT_FUZZ_CHECK(line == "#01-" + texts.oldName + "=>" + texts.newName + " " +
                               (header.passwordCrc != 0 ? "*PWD*" : "") + "\r\n");
  } else {
    // After any failed read the names stay out of the line, even where the version alone was wrong
    // and the texts were complete.
    ZPT_FUZZ_CHECK(line == "#01-=> \r\n");
  }
  return 0;
}
