// Writes the fuzzers' seed corpora with the project's own module writer:
//   zpt-fuzz-seeds fuzz/corpus
// Each seed is a small, valid (or deliberately almost valid) input, so that
// fuzzing starts from the paths real patches take.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "builder/patchfile/module_writer.h"
#include "builder/patchfile/packer.h"
#include "engine/module_reader.h"
#include "engine/patcher.h"
#include "fuzz/fuzz_input.h"
#include "module/crc32.h"
#include "module/directory.h"
#include "module/format.h"
#include "platform/memory_stream.h"

namespace {

using namespace zpt;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// CRC-32 from a starting value of 0, the way the round-trip harness also computes a header's
// oldCrc and newCrc.
uint32_t crcOf(const Bytes& bytes) { return crc32Update(bytes.data(), bytes.size(), 0); }

// 66 bytes. The offsets used below are counted in this text: 48 leaves room for a whole 16-byte
// block, 60 leaves only 6 bytes. Changing its length changes what those seeds exercise.
const Bytes kOld = bytesOf("The quick brown fox jumps over the lazy dog. 0123456789 abcdefghij");

// What sets one seed's module apart from the next. Designated initializers must name the members
// in this order. newSize isn't derived from the blocks, so each user has to give the size that its
// blocks add up to.
struct ModuleParts {
  std::string oldName = "app.bin";
  std::string newName = "app.bin";
  std::vector<BlockSpec> blocks;
  uint16_t blockSize = 16;
  uint32_t newSize = 0;
  std::string password;
  uint8_t flags = 0;
  std::string comment;
  std::function<void(ModuleHeader&)> adjust;
};

// One of each block mode, 74 bytes of NEW.
std::vector<BlockSpec> everyMode() {
  // The zeros in keep, at 4 to 6 and at 15, mark the bytes replaced, and literal must hold one
  // byte for each. After the CopyOld block OLD stands at 16, so "fox jumps over t" becomes "fox
  // catps over !".
  BlockSpec merge{BlockMode::MergeOld};
  merge.keep = {1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  merge.literal = bytesOf("cat!");
  // Four full blocks of 16 and a last one of 10 make the 74 bytes; newSize is what ends the last
  // block early. The seek reads OLD from 48 to 63, still inside its 66 bytes.
  return {{BlockMode::CopyOld}, merge, {BlockMode::SeekOld, {}, 48},
          {BlockMode::Literal, {}, 0, bytesOf("fresh literal!!!")},
          {BlockMode::Literal, {}, 0, bytesOf("end of NEW")}};
}

// The module's bytes; its NEW is what the installer's own decoder makes of
// kOld, so that the stored CRC-32 is right.
Bytes makeModule(const ModuleParts& parts) {
  ModuleSpec spec;
  spec.header.oldCrc = crcOf(kOld);
  // A constant instead of the clock, so that the header's times don't differ from one run to the
  // next.
  spec.header.accessTime = spec.header.spareTime = spec.header.modifyTime = 876418648;
  spec.header.blockSize = parts.blockSize;
  spec.header.newSize = parts.newSize;
  spec.header.flags = parts.flags;
  spec.producer = "zpt seeds";
  spec.oldName = parts.oldName;
  spec.newName = parts.newName;
  spec.comment = parts.comment;
  spec.password = parts.password;
  const EncodedBlocks blocks = encodeBlocks(parts.blocks);

  // The draft still lacks the right newCrc. It is written so that its header can be read back with
  // the block count and stream sizes that decoding needs and that aren't set here.
  const Bytes draft = writeModule(spec, blocks);
  MemorySource archive(draft);
  ModuleHeader header;
  ModuleTexts texts;
  // Header first, then texts: that leaves the archive at the control stream, where decodeBlocks
  // goes on reading.
  readModuleHeader(archive, header);
  readModuleTexts(archive, header, texts);
  Patcher patcher(silentProgress());
  patcher.setPassword(parts.password);
  MemorySource old(kOld);
  MemorySink rebuilt;
  patcher.decodeBlocks(header, old, rebuilt, archive);
  spec.header.newCrc = crcOf(rebuilt.bytes());
  // Set only after the draft has been decoded, so a changed magic or version reaches the final
  // module but not the decoding that yields newCrc.
  spec.adjust = parts.adjust;
  return writeModule(spec, blocks);
}

const ModuleParts kPlain{.blocks = everyMode(), .newSize = 74};
// The password has to be the one the harnesses give, or their runs wouldn't decode this module as
// it was written.
const ModuleParts kProtected{.blocks = everyMode(), .newSize = 74,
                             .password = fuzz::kPassword, .flags = format::kKeyModifierFlag,
                             .comment = "Read me first."};
const ModuleParts kOtherNames{.oldName = "v1.dat", .newName = "v2.dat", .blocks = everyMode(),
                              .newSize = 74};

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A piece behind its 16-bit little-endian length: the 66 bytes of kOld are led by 42 00 in hex.
// Pieces must stay below 65536 bytes.
Bytes sized(const Bytes& piece) {
  Bytes input;
  fuzz::putSized(input, piece);
  return input;
}

// A seed of the same name is overwritten; other files in the folder, such as inputs the fuzzer
// added, are left alone.
void write(const std::filesystem::path& folder, const std::string& name, const Bytes& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: zpt-fuzz-seeds CORPUS-FOLDER\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const Bytes plain = makeModule(kPlain);
  // The literal is split because E is a hexadecimal digit and would otherwise be taken into the \x
  // escape. With 28 zeros the stub is 32 bytes long.
  const Bytes stub = bytesOf(std::string("\x7f" "ELF", 4) + std::string(28, '\0'));

  const auto directory = root / "directory";
  write(directory, "one-module", packArchive(stub, {plain}));
  write(directory, "three-modules",
        packArchive(stub, {plain, makeModule(kProtected), makeModule(kOtherNames)}, 7));
  {
    std::vector<uint32_t> offsets;
    // As many offsets as a directory can hold, so no entry is left unused. The block alone is the
    // whole file, the shortest in which a directory is looked for.
    for (uint32_t i = 0; i < format::kMaxModules; ++i) offsets.push_back(1000 * i);
    uint8_t block[format::kDirectorySize];
    encodeDirectory(offsets, block);
    write(directory, "full", Bytes(std::begin(block), std::end(block)));
  }
  {
    Bytes spare = packArchive(stub, {plain});
    // Still a valid directory, as these bits take no part in the check of the count word.
    spare[spare.size() - 3] = 0x5A;  // bits 8 to 15 of the count word
    write(directory, "spare-count-bits", spare);
    Bytes none = packArchive(stub, {plain});
    // The word reads 0xFFFF0000: its upper half is 0xFFFF - 0 as the check wants, so only the rule
    // that the count is at least 1 turns it down. The explicit length is needed because the
    // literal holds NULs.
    std::memcpy(&none[none.size() - 4], "\x00\x00\xff\xff", 4);
    write(directory, "count-zero", none);
  }

  const auto header = root / "module_header";
  write(header, "plain", concat({{0}, plain}));
  // The first byte is the module's offset in the file that follows, so it must equal the number of
  // filler bytes.
  write(header, "protected-at-offset", concat({{37}, Bytes(37, 0xEE), makeModule(kProtected)}));
  {
    ModuleParts lower = kPlain;
    lower.adjust = [](ModuleHeader& h) { h.magic = {'z', 'p', 't', 0}; };
    write(header, "lower-case-magic", concat({{0}, makeModule(lower)}));
    ModuleParts other = kPlain;
    // The magic stays as it was, so the listing gets as far as its version check.
    other.adjust = [](ModuleHeader& h) { h.version = {'1', '.', '6', '1', 0, 0}; };
    write(header, "other-version", concat({{0}, makeModule(other)}));
    // For the cut to fall within the texts, 133 must lie between the header's size and the end of
    // the texts.
    write(header, "texts-cut", concat({{0}, Bytes(plain.begin(), plain.begin() + 133)}));
  }

  const auto decoder = root / "block_decoder";
  write(decoder, "every-mode", concat({sized(kOld), plain}));
  write(decoder, "protected", concat({sized(kOld), makeModule(kProtected)}));
  {
    BlockSpec merge{BlockMode::MergeOld, {1, 0}, 0, bytesOf("X")};
    write(decoder, "one-byte-blocks",
          concat({sized(kOld),
                  makeModule({.blocks = {{BlockMode::CopyOld}, merge, {BlockMode::SeekOld, {}, 60},
                                         {BlockMode::Literal, {}, 0, bytesOf("!")}},
                              .blockSize = 1, .newSize = 5})}));
    // OLD runs out under a seek and a merge; the literal stream runs out too.
    BlockSpec lateMerge{BlockMode::MergeOld, std::vector<uint8_t>(16, 0), 0, bytesOf("short")};
    // The seek leaves 6 bytes of OLD for a block of 16, the merge wants 16 literal bytes and finds
    // 5, and the last block finds none.
    write(decoder, "past-the-ends",
          concat({sized(kOld),
                  makeModule({.blocks = {{BlockMode::SeekOld, {}, 60}, lateMerge,
                                         {BlockMode::Literal}},
                              .newSize = 48})}));
  }

  const auto installation = root / "installation";
  // The order in which the installation harness takes its input apart. The archive has an empty
  // stub, and OLD is laid out there under both app.bin and v1.dat, so either module finds its
  // file.
  const auto installInput = [&](uint8_t options, const std::vector<Bytes>& modules) {
    return concat({{options}, sized(kOld), packArchive({}, modules)});
  };
  write(installation, "in-place", installInput(0, {plain}));
  write(installation, "other-names", installInput(0, {makeModule(kOtherNames)}));
  write(installation, "listed-two-modules",
        installInput(fuzz::kListFirst, {makeModule(kOtherNames), plain}));
  write(installation, "protected", installInput(fuzz::kGivePassword, {makeModule(kProtected)}));

  // Settings byte, 16-bit block size (0: searched), sized OLD, then NEW.
  const auto roundTrip = root / "round_trip";
  const Bytes edited = bytesOf("The quick brown cat jumps over the lazy dog! 0123 abcdefghij and more");
  // The low four bits choose the effort as 1 + bits % 9, here level 7.
  write(roundTrip, "edited", concat({{6, 0, 0}, sized(kOld), edited}));
  // 0x31 is level 2 with password and key modifier, at 8-byte blocks. Five bytes of OLD go and two
  // come in, so the rest of NEW sits three bytes earlier than in OLD.
  write(roundTrip, "shifted-protected",
        concat({{0x31, 8, 0}, sized(kOld), bytesOf("xx"), Bytes(kOld.begin() + 5, kOld.end())}));
  // 0x29 is level 1 with the key modifier but no password. OLD is just its zero length.
  write(roundTrip, "empty-old", concat({{0x29, 0, 0}, sized({}), edited}));
  write(roundTrip, "empty-new", concat({{1, 3, 0}, sized(kOld)}));
  {
    Bytes repeated;
    // 40 times the same 20 bytes give an OLD of 800 bytes in which a piece of NEW matches at many
    // places.
    for (int i = 0; i < 40; ++i) repeated.insert(repeated.end(), kOld.begin(), kOld.begin() + 20);
    write(roundTrip, "repeated", concat({{9, 0, 0}, sized(repeated), edited, repeated}));
  }
  return 0;
}
