// Laying modules out into patches: files as planned, and a chain too long
// for one patch cut where its modules say.
#include <gtest/gtest.h>

#include "builder/upgrade/patch_parts.h"

namespace zpt {
namespace {

// A file's modules, by the names they write; a name ending in '|' ends its
// part.
std::vector<BuiltModule> modulesOf(const std::vector<std::string>& names) {
  // The '|' is only a marker: it sets endsPart and is cut off the name, so "e2|" becomes a module
  // named "e2" and the expected parts list it without the bar.
  std::vector<BuiltModule> modules;
  for (const std::string& name : names) {
    BuiltModule module;
    module.endsPart = name.ends_with('|');
    module.report.name = module.endsPart ? name.substr(0, name.size() - 1) : name;
    modules.push_back(std::move(module));
  }
  return modules;
}

// The parts hold pointers to modules, so the files they were laid out from must still be alive
// here. A list is added for each part before its modules are read, so an empty part would show up
// as an empty list.
std::vector<std::vector<std::string>> namesOf(
    const std::vector<std::vector<const BuiltModule*>>& parts) {
  std::vector<std::vector<std::string>> names;
  for (const auto& part : parts) {
    names.emplace_back();
    for (const BuiltModule* module : part) names.back().push_back(module->report.name);
  }
  return names;
}

TEST(PatchPartsTest, FilesGoAsPlannedAndLongChainsGoOnInTheNextPatch) {
  struct Case {
    const char* label;
    std::vector<std::vector<std::string>> files;
    // Index of the file that each planned part starts with: {0, 2} over three files puts files 0
    // and 1 in the first part and file 2 in the second.
    std::vector<std::size_t> planned;
    std::vector<std::vector<std::string>> parts;
  };
  const Case cases[] = {
      {"one part", {{"a"}, {"b"}}, {0}, {{"a", "b"}}},
      {"two parts as planned", {{"a"}, {"b"}, {"c"}}, {0, 2}, {{"a", "b"}, {"c"}}},
      {"a chain that fits stays whole", {{"a"}, {"copy", "s1", "big", "e1"}}, {0},
       {{"a", "copy", "s1", "big", "e1"}}},
      {"a chain too long starts a part and ends each one where it says",
       {{"a"}, {"copy", "s1", "s2", "e2|", "s2", "big", "e1", "e2"}, {"b"}}, {0, 2},
       {{"a"}, {"copy", "s1", "s2", "e2"}, {"s2", "big", "e1", "e2"}, {"b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::vector<BuiltModule>> files;
    for (const auto& names : c.files) files.push_back(modulesOf(names));
    // The views point into files, so they are taken in a second loop, once files has stopped
    // growing and can no longer move its elements.
    std::vector<const std::vector<BuiltModule>*> views;
    for (const auto& file : files) views.push_back(&file);
    EXPECT_EQ(namesOf(layoutParts(views, c.planned)), c.parts);
  }
}

// The index counts from 0 but the name from 1, so index 1 of 3 gives "-2-of-3" before the
// extension. A single part keeps its name, and the leading dot of ".patch" starts no extension, so
// the suffix goes at the end.
TEST(PatchPartsTest, PartNamesCountTheParts) {
  EXPECT_EQ(partPath("up.run", 0, 1), "up.run");
  EXPECT_EQ(partPath("out/up.run", 1, 3), "out/up-2-of-3.run");
  EXPECT_EQ(partPath(".patch", 0, 2), ".patch-1-of-2");
}

}  // namespace
}  // namespace zpt
