// A whole run of the installer over an arbitrary archive, in a scratch
// folder that holds the archive and OLD contents under the names the seeds
// use. Whatever the archive says, no file outside the scratch folder
// changes and no temporary file stays behind.
// Input: option bits (one byte), OLD led by its 16-bit length, the archive.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/module_reader.h"
#include "front/installer.h"
#include "front/module_directory.h"
#include "fuzz/fuzz_input.h"
#include "platform/memory_stream.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSentinelContents[] = "a file outside the scratch folder";

// <TMPDIR>/zpt-fuzz-install-XXXXXX holds the sentinel file "outside" and,
// during each run, the scratch folder "run".
struct Place {
  fs::path base;
  fs::path scratch;
  fs::path sentinel;
  fs::file_time_type sentinelTime;
};

const Place& place() {
  static const Place made = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zpt-fuzz-install-XXXXXX";
    ZPT_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    Place p{pattern, fs::path(pattern) / "run", fs::path(pattern) / "outside", {}};
    std::ofstream(p.sentinel, std::ios::binary) << kSentinelContents;
    p.sentinelTime = fs::last_write_time(p.sentinel);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(place().base, ignored);
    });
    return p;
  }();
  return made;
}

void writeFile(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A module may name any path; the user confines it by the folder the patch
// runs in. Inputs whose names climb out of that folder are not run.
bool staysInside(const std::string& name) {
  if (name.starts_with('/')) return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

bool namesStayInside(std::span<const uint8_t> archiveBytes) {
  zpt::MemorySource archive(archiveBytes);
  const auto offsets = zpt::readModuleDirectory(archive);
  if (!offsets) return true;
  for (const uint32_t offset : *offsets) {
    archive.seek(offset);
    zpt::ModuleHeader header;
    zpt::ModuleTexts texts;
    zpt::readModuleHeader(archive, header);
    zpt::readModuleTexts(archive, header, texts);
    if (!staysInside(texts.oldName) || !staysInside(texts.newName)) return false;
  }
  return true;
}

bool holdsTemporaryFile(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".zpt-new-")) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace zpt;
  fuzz::FuzzInput input({data, size});
  const uint8_t options = input.takeU8();
  const auto old = input.takeSized();
  const auto archive = input.rest();
  if (!namesStayInside(archive)) return 0;

  const Place& p = place();
  // The fuzzer reads and writes its corpus by relative paths.
  const fs::path workingFolder = fs::current_path();
  fs::create_directory(p.scratch);
  writeFile(p.scratch / "patch", archive);
  for (const char* name : fuzz::kOldFileNames) writeFile(p.scratch / name, old);
  ZPT_FUZZ_CHECK(::chdir(p.scratch.c_str()) == 0);

  std::vector<std::string> arguments;
  if (options & fuzz::kGivePassword) arguments.push_back(std::string("-P") + fuzz::kPassword);
  if (options & fuzz::kListFirst) {
    std::vector<std::string> listing = arguments;
    listing.push_back("-V");
    const int listed = runInstaller(listing, "patch");
    ZPT_FUZZ_CHECK(listed == 0 || listed == 101);
  }
  const int status = runInstaller(arguments, "patch");
  ZPT_FUZZ_CHECK(status == 0 || status == 1 || (status >= 2 && status <= 12) || status == 101);

  ZPT_FUZZ_CHECK(::chdir(workingFolder.c_str()) == 0);
  std::vector<std::string> outside;
  for (const auto& entry : fs::directory_iterator(p.base)) {
    outside.push_back(entry.path().filename().string());
  }
  std::sort(outside.begin(), outside.end());
  ZPT_FUZZ_CHECK((outside == std::vector<std::string>{"outside", "run"}));
  ZPT_FUZZ_CHECK(readFile(p.sentinel) == kSentinelContents);
  ZPT_FUZZ_CHECK(fs::last_write_time(p.sentinel) == p.sentinelTime);
  ZPT_FUZZ_CHECK(!holdsTemporaryFile(p.scratch));
  fs::remove_all(p.scratch);
  return 0;
}
