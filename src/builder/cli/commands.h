// The commands of zpt. Each returns the process's exit status: 0 on
// success, 1 with a message on standard error otherwise.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "builder/pair/module_options.h"

namespace zpt {

struct BuildArgs {
  std::string oldPath;
  std::string newPath;
  std::string output;
  // Stored names for a pair of files; by default the NEW file's base name.
  std::string oldName;
  std::string newName;
  std::string stub;    // empty: the installer beside zpt
  std::string target;  // the installer for that system when no stub is given
  bool quiet = false;
  bool force = false;  // replace an existing output file
  bool strict = false;   // refuse when the patch would leave anything undone
  bool single = false;   // refuse what needs more than one patch
  bool verbose = false;  // every line of every list
  bool json = false;     // the summary as JSON
  ModuleOptions options;
};

int runCreate(const BuildArgs& args);
int runModule(const BuildArgs& args);
int runPack(const std::vector<std::string>& modules, const std::string& output,
            const std::string& stub, const std::string& target, bool quiet, bool force);
int runInspect(const std::string& patch, bool json, const std::string& password);
int runCheck(const std::string& patch, const std::string& folder, const std::string& password,
             bool quiet, bool json);

// "auto" gives 0; otherwise 1 to 1024. Nothing for anything else.
std::optional<uint16_t> parseBlockSize(const std::string& text);

}  // namespace zpt
