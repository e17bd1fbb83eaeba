/*
 * Decides before a build starts whether its output path may be written, and answers with the first
 * objection found. The output's folder is resolved once, each input is then held against it or
 * against the output file, and what already stands at the path is judged last.
 */
#include "builder/output_guard.h"

#include "platform/platform.h"

namespace zpt {
namespace {

// True when the folder `inner` (resolved) is `outer` (resolved) or below it.
bool within(const std::string& inner, const std::string& outer) {
  if (inner.empty() || outer.empty()) return false;
  // The root needs its own case: adding a slash would give "//", which no resolved path starts
  // with.
  if (outer == "/") return true;
  // The added slash keeps "/data/old2" from counting as below "/data/old".
  return inner == outer || inner.rfind(outer + "/", 0) == 0;
}

}  // namespace

std::string checkOutputPath(const std::string& output, const std::vector<std::string>& inputs,
                            bool force) {
  const std::string outputFolder = platform::realPath(platform::folderOf(output));
  // Said now rather than after a build that may take long.
  if (outputFolder.empty()) return "cannot create " + output + ": " + platform::lastFailureText();
  for (const std::string& input : inputs) {
    if (input.empty()) continue;
    if (platform::isDirectory(input)) {
      if (within(outputFolder, platform::realPath(input))) {
        return output + " is inside the input folder " + input + "; write the patch elsewhere";
      }
    } else if (platform::exists(output) && platform::sameFile(output, input)) {
      return output + " is an input (" + input + "); write the patch elsewhere";
    }
  }
  if (!platform::exists(output)) return {};
  if (!platform::isRegularFile(output)) {
    return output + " is not a regular file; -o writes a regular file";
  }
  // Asked last, so that force never overrides a refusal above.
  if (!force) return output + " exists; give -f to replace it";
  return {};
}

}  // namespace zpt
