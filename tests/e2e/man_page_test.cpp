// The documents that name zpt's options keep up with the programs: every
// option that a command's --help lists is in man/zpt.1 under that command
// and in completion/zpt.bash, and nothing is in either that --help lacks;
// man/zpt-spu.1 names the option letters the installer takes; each man
// page's exit statuses are the ones its program documents.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "e2e/archive_fixture.h"

namespace zpt::testing {
namespace {

// Option name -> whether it takes a value.
using OptionSet = std::map<std::string, bool>;
using Names = std::set<std::string>;

std::string sourceFile(const std::string& relative) {
  std::ifstream in(std::string(ZPT_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << relative;
  return text.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

Names words(const std::string& text) {
  Names result;
  std::istringstream in(text);
  for (std::string word; in >> word;) result.insert(word);
  return result;
}

// "  -o,--output TEXT REQUIRED   where to write": the names, and whether a
// value follows them.
OptionSet helpOptions(const std::string& help) {
  static const std::regex optionLine(R"(^ +(-[^ ]+)( [^ ].*?)?( {2,}.*)?$)");
  OptionSet options;
  for (const std::string& line : lines(help)) {
    std::smatch m;
    if (!std::regex_match(line, m, optionLine)) continue;
    std::istringstream names(m[1].str());
    for (std::string name; std::getline(names, name, ',');) options[name] = m[2].matched;
  }
  return options;
}

// The command names under "Subcommands:".
Names helpCommands(const std::string& help) {
  static const std::regex commandLine(R"(^  ([a-z]+) )");
  Names commands;
  bool listed = false;
  for (const std::string& line : lines(help)) {
    std::smatch m;
    if (line.empty()) listed = false;
    if (listed && std::regex_search(line, m, commandLine)) commands.insert(m[1]);
    if (line == "Subcommands:") listed = true;
  }
  return commands;
}

// A roff line as it reads: no macro name, font changes or quotes, and
// "\-" as "-".
std::string plainText(std::string line) {
  if (!line.empty() && line[0] == '.') {
    const auto space = line.find(' ');
    line = space == std::string::npos ? "" : line.substr(space + 1);
  }
  line = std::regex_replace(line, std::regex(R"(\\f[BIRP])"), "");
  line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
  return std::regex_replace(line, std::regex(R"(\\&|")"), "");
}

// The options a tag line names; all of them take a value when anything but
// options and commas is left ("-o, --output PATCH").
OptionSet tagOptions(const std::string& tag) {
  static const std::regex option(R"((^|[\s,])(--?[A-Za-z0-9?][A-Za-z0-9-]*))");
  const std::string text = plainText(tag);
  const std::string rest = std::regex_replace(text, option, "");
  const bool takesValue = rest.find_first_not_of(", \t") != std::string::npos;
  OptionSet options;
  for (std::sregex_iterator i(text.begin(), text.end(), option), end; i != end; ++i) {
    options[(*i)[2]] = takesValue;
  }
  return options;
}

// A section (.SH) or subsection (.SS) of a man page: its title and the
// lines that follow .TP or .TQ in it.
struct ManPart {
  std::string title;
  std::vector<std::string> tags;
};

// The sections of `page` when `macro` is ".SH", or the subsections of the
// section titled `within` when it is ".SS".
std::vector<ManPart> manParts(const std::string& page, const std::string& macro,
                              const std::string& within = "") {
  std::vector<ManPart> parts;
  bool inside = within.empty();
  bool tagNext = false;
  for (const std::string& line : lines(page)) {
    if (line.rfind(".SH ", 0) == 0 && !within.empty()) inside = plainText(line) == within;
    if (!inside) continue;
    if (line.rfind(macro + " ", 0) == 0) {
      parts.push_back({plainText(line), {}});
    } else if (tagNext && !parts.empty()) {
      parts.back().tags.push_back(line);
    }
    tagNext = line == ".TP" || line == ".TQ";
  }
  return parts;
}

// "zpt create", or "zpt" for `command` "".
std::string zptCommand(const std::string& command) {
  return command.empty() ? "zpt" : "zpt " + command;
}

std::string listOf(const Names& names) {
  std::string text;
  for (const std::string& name : names) text += " " + name;
  return text;
}

class ManPageTest : public ArchiveTest {
 protected:
  // "" is zpt itself, before any command.
  std::string help(const std::string& command) const {
    std::vector<std::string> arguments = {"--help"};
    if (!command.empty()) arguments.insert(arguments.begin(), command);
    const RunResult result = runProgram(ZPT_PATH, arguments);
    EXPECT_EQ(result.exitStatus, 0) << command << ": " << result.console;
    return result.marks;
  }
  // Every command's options, "" for zpt itself.
  std::map<std::string, OptionSet> allHelpOptions() const {
    const std::string top = help("");
    std::map<std::string, OptionSet> options = {{"", helpOptions(top)}};
    for (const std::string& command : helpCommands(top)) {
      options[command] = helpOptions(help(command));
    }
    EXPECT_GE(options.size(), 8u) << top;
    return options;
  }
};

TEST_F(ManPageTest, ZptManPageNamesEveryCommandsOptions) {
  const std::map<std::string, OptionSet> byHelp = allHelpOptions();
  // Each subsection of OPTIONS serves the commands its title names, or zpt
  // itself (and through -h and --help, every command) when it names none.
  std::map<std::string, OptionSet> byManPage;
  for (const ManPart& part : manParts(sourceFile("man/zpt.1"), ".SS", "OPTIONS")) {
    Names served;
    for (const std::string& word : words(part.title)) {
      if (byHelp.count(word)) served.insert(word);
    }
    if (served.empty()) served.insert("");
    for (const std::string& command : served) {
      SCOPED_TRACE("man/zpt.1, OPTIONS, " + part.title);
      byManPage[command];  // a subsection without options still names its command
      for (const std::string& tag : part.tags) {
        for (const auto& [option, takesValue] : tagOptions(tag)) {
          if (!byHelp.at(command).count(option)) {
            ADD_FAILURE() << option << " is not in " << zptCommand(command) << " --help";
            continue;
          }
          EXPECT_EQ(takesValue, byHelp.at(command).at(option))
              << option << (takesValue ? " takes no value" : " takes a value") << " in --help";
          byManPage[command][option] = takesValue;
        }
      }
    }
  }
  for (const auto& [command, options] : byHelp) {
    EXPECT_TRUE(byManPage.count(command))
        << "man/zpt.1 has no OPTIONS subsection for " << zptCommand(command);
    for (const auto& [option, takesValue] : options) {
      EXPECT_TRUE(byManPage[command].count(option) || byManPage[""].count(option))
          << zptCommand(command) << " " << option << " is not under OPTIONS in man/zpt.1";
    }
  }
}

TEST_F(ManPageTest, BashCompletionListsEveryCommandsOptions) {
  const std::map<std::string, OptionSet> byHelp = allHelpOptions();
  const std::string script = sourceFile("completion/zpt.bash");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(local commands='([^']*)')")));
  Names commands;
  for (const auto& [command, options] : byHelp) {
    if (!command.empty()) commands.insert(command);
  }
  EXPECT_EQ(words(m[1]), commands) << "the completion's commands";

  // "create) opts='...'", "'') opts='...'" for zpt itself.
  static const std::regex entry(R"(([a-z']+)\) opts='([^']*)')");
  std::map<std::string, Names> byScript;
  for (std::sregex_iterator i(script.begin(), script.end(), entry), end; i != end; ++i) {
    byScript[(*i)[1] == "''" ? "" : (*i)[1].str()] = words((*i)[2]);
  }
  std::map<std::string, Names> byHelpNames;
  for (const auto& [command, options] : byHelp) {
    for (const auto& [option, takesValue] : options) byHelpNames[command].insert(option);
  }
  for (const auto& [command, names] : byHelpNames) {
    EXPECT_EQ(byScript[command], names) << "completion/zpt.bash for " << zptCommand(command);
  }
  EXPECT_EQ(byScript.size(), byHelpNames.size()) << "completion/zpt.bash knows other commands";
}

TEST_F(ManPageTest, BashCompletionCompletes) {
  writeFile("app.bin", "");
  writeFile("app.old", "");
  ASSERT_EQ(::mkdir(path("apps").c_str(), 0755), 0);
  // Plain bash, without bash-completion, so that the answer is this file's own.
  struct Case {
    std::string line;  // the words before the cursor, the last being completed
    std::string expected;
  } cases[] = {
      {"zpt c", "check create"},
      {"zpt -", "--help --version -h"},
      {"zpt create --pa", "--password --password-file"},
      {"zpt create -q --js", "--json"},
      {"zpt create app", "app.bin app.old apps"},
      {"zpt create -o app.", "app.bin app.old"},
      {"zpt create --block-size=a", "auto"},
      {"zpt check --dir app", "apps"},
      {"zpt create --block-size ", "auto"},
      {"zpt create --comment ", ""},
      {"zpt help cr", "create"},
      {"zpt help create ", ""},
  };
  // $0 is the completion file, $1 the command line, split as bash splits it.
  const std::string complete = R"(source "$0" || exit 3
read -ra COMP_WORDS <<< "${1//=/ = }"
[[ $1 == *' ' ]] && COMP_WORDS+=('')
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_zpt
printf '%s\n' "${COMPREPLY[@]}")";
  const std::string file = std::string(ZPT_SOURCE_DIR) + "/completion/zpt.bash";
  for (const Case& c : cases) {
    const RunResult result = runProgram("/bin/bash", {"-c", complete, file, c.line});
    ASSERT_EQ(result.exitStatus, 0) << c.line << ": " << result.console;
    EXPECT_EQ(words(result.marks), words(c.expected)) << c.line << " -> " << result.marks;
  }
}

TEST_F(ManPageTest, InstallerManPageNamesTheLettersItTakes) {
  // The bare installer carries no modules: a letter it takes ends in the
  // usage text (0) or a damaged directory (101), any other in 100.
  Names taken;
  const std::string letters = "?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (const char letter : letters) {
    const RunResult result = runProgram(ZPT_SPU_PATH, {std::string("-") + letter});
    if (result.exitStatus != 100) taken.insert(std::string(1, letter));
  }
  Names named;
  for (const ManPart& section : manParts(sourceFile("man/zpt-spu.1"), ".SH")) {
    if (section.title != "OPTIONS") continue;
    for (const std::string& tag : section.tags) {
      for (const auto& [option, takesValue] : tagOptions(tag)) named.insert(option.substr(1, 1));
    }
  }
  EXPECT_EQ(named, taken) << "man/zpt-spu.1 names" << listOf(named) << "; zpt-spu takes"
                          << listOf(taken);
}

TEST_F(ManPageTest, ManPagesGiveTheDocumentedExitStatuses) {
  // The README's table for the installer, --help's footer for zpt.
  const std::string zptFooter = help("");
  struct Case {
    std::string page;
    std::string documentation;
    std::regex status;
  } cases[] = {
      {"man/zpt-spu.1", sourceFile("README.md"), std::regex(R"(\n\| (\d+) \|)")},
      {"man/zpt.1", zptFooter.substr(zptFooter.find("Exit status:")), std::regex(R"( (\d+) )")},
  };
  for (const Case& c : cases) {
    Names documented;
    for (std::sregex_iterator i(c.documentation.begin(), c.documentation.end(), c.status), end;
         i != end; ++i) {
      documented.insert((*i)[1]);
    }
    Names listed;
    for (const ManPart& section : manParts(sourceFile(c.page), ".SH")) {
      if (section.title != "EXIT STATUS") continue;
      for (const std::string& tag : section.tags) listed.insert(plainText(tag));
    }
    EXPECT_GE(documented.size(), 3u) << c.page;
    EXPECT_EQ(listed, documented) << c.page << " lists" << listOf(listed)
                                  << "; documented:" << listOf(documented);
  }
}

}  // namespace
}  // namespace zpt::testing
