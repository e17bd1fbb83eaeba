/*
 * Pins the two steps of naming a backup: cutting the extension, then appending a suffix chosen by
 * index.
 */
#include "module/backup_name.h"

#include <gtest/gtest.h>

namespace zpt {
namespace {

TEST(BackupNameTest, BaseIsTheLastPartCutAtItsFirstInnerDot) {
  // Dots in folder names and a leading dot do not cut: "etc/.bashrc.local" loses only ".local".
  const std::pair<const char*, const char*> cases[] = {
      {"APP.EXE", "APP"},
      {"a.b.exe", "a"},
      {"readme", "readme"},
      {"conf.d/f1.conf", "conf.d/f1"},
      {"./app.exe", "./app"},
      {"v1.0/prog", "v1.0/prog"},
      {".profile", ".profile"},
      {"etc/.bashrc.local", "etc/.bashrc"},
      {"/abs/path.d/x.tar.gz", "/abs/path.d/x"},
      {"", ""},
  };
  for (const auto& [name, base] : cases) EXPECT_EQ(backupBase(name), base) << name;
}

TEST(BackupNameTest, CandidatesRunFromOldToO99) {
  EXPECT_EQ(backupCandidate("a", 0), "a.OLD");
  EXPECT_EQ(backupCandidate("a", 1), "a.O0");
  // Index n above 0 gives ".O" and n - 1, so ending at O99 takes 101 candidates.
  EXPECT_EQ(backupCandidate("a", kBackupCandidates - 1), "a.O99");
}

}  // namespace
}  // namespace zpt
