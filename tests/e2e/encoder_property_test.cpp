// The encoder's promise, end to end: for generated OLD/NEW pairs of every
// shape, the module it builds, run by the real installer on OLD, gives NEW
// byte for byte.
#include <filesystem>
#include <random>

#include "builder/pair/module_builder.h"
#include "e2e/archive_fixture.h"

namespace zpt::testing {
namespace {

using Bytes = std::string;

Bytes randomText(std::mt19937& random, std::size_t size, unsigned alphabet = 256) {
  Bytes bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random() % alphabet);
  return bytes;
}

// Applies `count` edits of the kinds the shapes below mix: bytes changed,
// runs inserted and runs deleted, each of 1 to `maxRun` bytes.
Bytes edit(std::mt19937& random, Bytes bytes, int count, bool shift, std::size_t maxRun) {
  for (int i = 0; i < count && !bytes.empty(); ++i) {
    const std::size_t at = random() % bytes.size();
    const std::size_t run = 1 + random() % maxRun;
    switch (shift ? random() % 3 : 0) {
      case 0:
        bytes[at] = static_cast<char>(bytes[at] ^ (1 + random() % 255));
        break;
      case 1:
        bytes.insert(at, randomText(random, run));
        break;
      default:
        bytes.erase(at, run);
        break;
    }
  }
  return bytes;
}

struct Shape {
  const char* name;
  std::function<std::pair<Bytes, Bytes>(std::mt19937&)> make;
};

const Shape kShapes[] = {
    {"empty OLD", [](auto& r) { return std::pair{Bytes(), randomText(r, 1 + r() % 3000)}; }},
    {"empty NEW", [](auto& r) { return std::pair{randomText(r, 1 + r() % 3000), Bytes()}; }},
    {"one byte each", [](auto& r) { return std::pair{Bytes("a"), Bytes(1, char(r() | 1))}; }},
    {"NEW shorter",
     [](auto& r) {
       Bytes old = randomText(r, 2000 + r() % 30000);
       return std::pair{old, edit(r, old.substr(0, old.size() / 2), 5, false, 1)};
     }},
    {"NEW longer",
     [](auto& r) {
       Bytes old = randomText(r, 1000 + r() % 30000);
       return std::pair{old, edit(r, old, 3, false, 1) + randomText(r, r() % 5000)};
     }},
    {"scattered edits",
     [](auto& r) {
       Bytes old = randomText(r, 1000 + r() % 60000);
       return std::pair{old, edit(r, old, 1 + r() % 200, false, 1)};
     }},
    {"insertions and deletions",
     [](auto& r) {
       Bytes old = randomText(r, 1000 + r() % 60000);
       return std::pair{old, edit(r, old, 1 + r() % 40, true, 1 + r() % 300)};
     }},
    {"repeated content",
     [](auto& r) {
       Bytes unit = randomText(r, 1 + r() % 40, 3);
       Bytes old;
       while (old.size() < 20000) old += r() % 4 ? unit : randomText(r, r() % 50, 2);
       return std::pair{old, edit(r, old, 30, true, 20)};
     }},
    {"moved pieces",
     [](auto& r) {
       Bytes old = randomText(r, 40000);
       Bytes fresh;
       for (int i = 0; i < 12; ++i) fresh += old.substr(r() % 39000, 100 + r() % 3000);
       return std::pair{old, fresh};
     }},
    {"unrelated", [](auto& r) { return std::pair{randomText(r, 5000), randomText(r, 7000)}; }},
};

class EncoderPropertyTest : public ArchiveTest {
 protected:
  // Builds the module for `oldContent` -> `newContent`, installs it on a
  // fresh OLD in the scratch folder and returns what the installer made.
  void expectRoundTrip(const Bytes& oldContent, const Bytes& newContent,
                       const ModuleOptions& options, const std::string& label) {
    for (const char* name : {"app.bin", "app.OLD", "old.src", "new.src"}) {
      std::filesystem::remove(path(name));
    }
    writeFile("old.src", oldContent);
    writeFile("new.src", newContent);
    BuiltModule module;
    std::string error;
    ASSERT_TRUE(buildModule({path("old.src"), path("new.src"), "app.bin", "app.bin"}, options,
                            module, error))
        << label << ": " << error;
    makePatch({module.bytes});
    writeFile("app.bin", oldContent);
    const std::vector<std::string> arguments =
        options.password.empty() ? std::vector<std::string>{} : std::vector{"-P" + options.password};
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exitStatus, 1) << label << "\n" << result.console;
    EXPECT_TRUE(readFile("app.bin") == newContent) << label;
  }
};

TEST_F(EncoderPropertyTest, GeneratedPairsRebuildExactly) {
  std::mt19937 random(20240601);
  const uint16_t blockSizes[] = {0, 0, 0, 1, 3, 4, 7, 64, 1024};
  int cases = 0;
  for (int round = 0; round < 6; ++round) {
    for (const Shape& shape : kShapes) {
      auto [oldContent, newContent] = shape.make(random);
      if (oldContent == newContent) continue;  // nothing to install
      ModuleOptions options;
      options.blockSize = blockSizes[random() % std::size(blockSizes)];
      options.effort = 1 + static_cast<int>(random() % 9);
      if (random() % 4 == 0) options.password = "pw" + std::to_string(round);
      options.keyModifier = random() % 2 == 0;
      options.modifyTime = 876418648;
      const std::string label = std::string(shape.name) + ", round " + std::to_string(round) +
                                ", block size " + std::to_string(options.blockSize) +
                                ", level " + std::to_string(options.effort);
      expectRoundTrip(oldContent, newContent, options, label);
      ++cases;
    }
  }
  EXPECT_GE(cases, 55);
}

// Past the SeekOld reach the OLD position only moves in step with NEW: after
// a deletion there, the rest must come out right all the same.
TEST_F(EncoderPropertyTest, OldOver16MiB) {
  std::mt19937 random(7);
  const Bytes old = randomText(random, (std::size_t{16} << 20) + 300000);
  Bytes fresh = old;
  fresh[1000] ^= 1;
  fresh.insert(5000000, randomText(random, 333));
  fresh.erase((std::size_t{16} << 20) + 100000, 555);
  fresh[(std::size_t{16} << 20) + 200000] ^= 1;
  ModuleOptions options;
  options.effort = 1;
  options.modifyTime = 876418648;
  expectRoundTrip(old, fresh, options, "OLD over 16 MiB");
}

}  // namespace
}  // namespace zpt::testing
