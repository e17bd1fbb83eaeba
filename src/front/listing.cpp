#include "front/listing.h"

#include "engine/patcher.h"

namespace zpt {

std::string listingLine(unsigned moduleNumber, const Patcher& patcher) {
  static const char* const kMarks[2] = {"", "*PWD*"};
  const std::string number = (moduleNumber < 10 ? "0" : "") + std::to_string(uint64_t{moduleNumber});
  return "#" + number + "-" + patcher.oldName() + "=>" + patcher.newName() + " " +
         kMarks[patcher.passwordProtected() != 0 ? 1 : 0] + "\r\n";
}

}  // namespace zpt
