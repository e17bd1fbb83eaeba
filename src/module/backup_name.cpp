#include "module/backup_name.h"

namespace zpt {

std::string backupBase(std::string_view oldName) {
  const std::size_t slash = oldName.rfind('/');
  const std::size_t lastPart = slash == std::string_view::npos ? 0 : slash + 1;
  // Starting one past the first character skips a leading dot: ".profile" finds none, and substr
  // with npos keeps the whole name.
  const std::size_t dot = oldName.find('.', lastPart + 1);
  return std::string(oldName.substr(0, dot));
}

std::string backupCandidate(std::string_view base, int index) {
  return std::string(base) + (index == 0 ? ".OLD" : ".O" + std::to_string(static_cast<uint64_t>(index - 1)));
}

}  // namespace zpt
