/*
 * Decides whether an output path may be written, comparing file identities instead of path text,
 * so an input reached by another name is still recognised. The constructor records what each input
 * leads to; check then tests a path before the build, and checkPlacement repeats the harm test on
 * the finished file, since folders and links may have changed meanwhile.
 */
#include "builder/patchfile/output_guard.h"

#include <algorithm>

#include "platform/platform.h"

namespace zpt {
namespace {

bool holds(const std::vector<platform::FileIdentity>& folders, const platform::FileIdentity& one) {
  return std::find(folders.begin(), folders.end(), one) != folders.end();
}

}  // namespace

OutputGuard::OutputGuard(const std::vector<std::string>& inputs, bool force) : force_(force) {
  for (const std::string& input : inputs) {
    if (!input.empty()) inputs_.push_back({input, platform::locate(input)});
  }
}

std::string OutputGuard::harm(const std::string& output,
                              const std::vector<platform::FileIdentity>& landing,
                              const platform::Location& named) const {
  for (const Input& input : inputs_) {
    const platform::FileIdentity& it = input.location.entry;
    // An input that led to nothing has no identity to compare. Without this skip it could match
    // the equally empty entry of an output that does not exist yet.
    if (it.empty()) continue;
    // Both places count: the folder the file lands in, and the folders its name leads to, which
    // can differ when the name is a link.
    if (input.location.isFolder && (holds(landing, it) || holds(named.folders, it))) {
      return output + " is inside the input folder " + input.path + "; write the patch elsewhere";
    }
    if (!input.location.isFolder && named.entry == it) {
      return output + " is an input (" + input.path + "); write the patch elsewhere";
    }
  }
  if (!named.entry.empty() && !named.isRegularFile) {
    return output + " is not a regular file; -o writes a regular file";
  }
  return {};
}

std::string OutputGuard::check(const std::string& output) const {
  const std::vector<platform::FileIdentity> landing =
      platform::foldersFrom(platform::folderOf(output));
  // Said now rather than after a build that may take long.
  if (landing.empty()) return "cannot create " + output + ": " + platform::lastFailureText();
  if (std::string problem = harm(output, landing, platform::locate(output)); !problem.empty()) {
    return problem;
  }
  if (!platform::exists(output)) return {};
  if (!platform::isRegularFile(output)) {
    return output + " is not a regular file; -o writes a regular file";
  }
  // Reached only after the harm test, so `force` permits replacing a regular file but never
  // overrides a clash with an input.
  if (!force_) return output + " exists; give -f to replace it";
  return {};
}

std::string OutputGuard::checkPlacement(const platform::OutputFile& file,
                                        const std::string& output) const {
  return harm(output, file.folders(), file.nameLocation());
}

}  // namespace zpt
