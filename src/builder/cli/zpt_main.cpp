// zpt: the patch builder. Makes modules and self-installing patches from
// files or folder trees, and inspects and checks patches.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "builder/base/shown_text.h"
#include "builder/cli/command_line_mistakes.h"
#include "builder/cli/commands.h"
#include "builder/patchfile/patch_writer.h"
#include "platform/platform.h"

namespace zpt {
namespace {

// Shared by the --version flag and the version command, so both print the same text. The line end
// is part of it, as writeOutput is given nothing else.
const std::string kVersionLine = std::string("zpt ") + ZPT_VERSION + "\n";

// Exit statuses: 0 done, 1 failed, 2 the command line was wrong.
constexpr int kUsageError = 2;
const std::string kExitStatuses =
    "Exit status: 0 done, 1 failed, 2 the command line was wrong.";

// Where zpt looks for the installer image when --stub names none; see
// defaultStubPath.
const std::string kStubHelp =
    std::string("the installer to copy (default: zpt-spu beside zpt, else ") + ZPT_STUB_FROM_BIN +
    "/zpt-spu from zpt's folder)";

// --target picks the installer image for another system by its name;
// --stub, a path, still takes any image.
void addTargetOption(CLI::App& command, std::string& target) {
  // The parser refuses a name outside knownTargets(), so a wrong system ends as a command line
  // mistake with status 2 before any command runs. Without the option, `target` keeps the value
  // the caller gave it.
  command.add_option("--target", target,
                     "the system the patch is for: the installer image zpt-spu-TARGET "
                     "(zpt-spu-windows.exe) in zpt-spu's folder, where --stub names none "
                     "(default: " +
                         platform::nativeTarget() + ")")
      ->check(CLI::IsMember(knownTargets()));
}

// Where a password may come from besides --password, which every user can
// read in the process list while zpt runs.
struct PasswordSources {
  // Empty means the option was not given: resolvePassword tests the text itself, not the option's
  // count.
  std::string file;  // --password-file
};

// The parser keeps references to `password` and `sources` and fills them during parse, so both
// must outlive it; parseAndRun holds them as locals to its end. resolvePassword looks the option
// up by the name "--password", so the two must change together.
void addPasswordOptions(CLI::App& command, std::string& password, PasswordSources& sources,
                        const std::string& purpose) {
  command.add_option("--password", password, purpose + " (seen by every user in the process list;"
                     " prefer --password-file or ZPT_PASSWORD)");
  command.add_option("--password-file", sources.file,
                     "read the password from the first line of this file");
}

// Settles the password: --password, else --password-file, else the
// ZPT_PASSWORD environment variable, else none. Returns 0, or the exit
// status after a message: two sources on the command line, or a password
// file that cannot be read.
int resolvePassword(CLI::App& command, std::string& password, const PasswordSources& sources) {
  // Counted rather than tested for emptiness, so that an empty text given with --password still
  // counts as given and ZPT_PASSWORD does not replace it.
  const bool given = command.count("--password") > 0;
  if (given && !sources.file.empty()) {
    platform::writeConsole("zpt: give --password or --password-file, not both\n");
    return kUsageError;
  }
  if (given) return 0;
  if (!sources.file.empty()) {
    platform::OpenFailure why;
    const auto file = platform::InputFile::open(sources.file, &why);
    if (!file) {
      platform::writeConsole("zpt: cannot read the password file " + shownName(sources.file) +
                             ": " + platform::openFailureText(why) + "\n");
      return 1;
    }
    // At most 1024 bytes of the file are read, which also bounds the length of the password.
    uint8_t bytes[1024];
    const std::size_t got = file->read(bytes, sizeof bytes);
    password.assign(reinterpret_cast<const char*>(bytes), got);
    // Without a line end, find gives npos and the whole text is kept. A file holding "abc\r\nxyz"
    // gives "abc\r" here and "abc" after the next step, so files with Windows line ends work too.
    // An empty file gives an empty password, and the environment is then not asked.
    password = password.substr(0, password.find('\n'));
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return 0;
  }
  // getenv gives null for an unset variable, which leaves `password` as it was. The variable comes
  // last, so one that is set for good never clashes with an option.
  if (const char* fromEnvironment = std::getenv("ZPT_PASSWORD")) password = fromEnvironment;
  return 0;
}

// The options that create and module share. `inputs` says what OLD and NEW
// may be ("file or folder", "file"); `blockSize` and `mtime` are checked
// after parsing.
void addBuildOptions(CLI::App& command, const std::string& inputs, BuildArgs& args,
                     std::string& blockSize, std::optional<int64_t>& mtime,
                     PasswordSources& passwords) {
  // Each option is bound by reference to `args` or to one of the other parameters, so nothing is
  // filled in until the parser runs, and all of them must still exist then.
  command.add_option("OLD", args.oldPath, "the OLD " + inputs)->required();
  command.add_option("NEW", args.newPath, "the NEW " + inputs)->required();
  command.add_option("-o,--output", args.output, "where to write")->required();
  command.add_flag("-f,--force", args.force, "replace the output file if it exists");
  addPasswordOptions(command, args.options.password, passwords,
                     "protect the modules: the installer asks for it");
  command.add_flag("--key-modifier", args.options.keyModifier,
                   "set bit 7 of the flags, which alters the control stream's key");
  // default_str only sets what the help shows. The value used without the option is the one
  // already in args.options.producer, read here for the help text.
  command.add_option("--producer", args.options.producer, "producer text shown by the installer")
      ->default_str(args.options.producer);
  command.add_option("--comment", args.options.comment, "text shown before installing");
  command.add_option("--old-name", args.oldName,
                     "OLD file name stored for a pair of files (default: NEW's base name)");
  command.add_option("--new-name", args.newName,
                     "NEW file name stored for a pair of files (default: NEW's base name)");
  // Taken as text because "auto" is allowed beside the numbers; `finish` in parseAndRun turns it
  // into the block size after parsing.
  command.add_option("--block-size", blockSize, "bytes per block, 1 to 1024, or auto")
      ->default_str("auto");
  // One flag for each of -1 to -9. The callbacks run during parsing, after this loop is over, so
  // `level` is captured by value; captured by reference it would be gone. `args` is captured by
  // reference because the callback must write to the caller's object.
  for (int level = 1; level <= 9; ++level) {
    command
        .add_flag_callback(
            "-" + std::to_string(level), [&args, level] { args.options.effort = level; },
            level == 1   ? "fastest"
            : level == 9 ? "smallest modules"
            : level == kDefaultEffort
                ? "effort level (default)"
                : "effort level")
        ->group("Effort");
  }
  // Optional, so that a given 0, the start of 1970, differs from no time given at all.
  command.add_option("--mtime", mtime,
                     "time stored for NEW, seconds since 1970 (default: NEW's modification "
                     "time, at most SOURCE_DATE_EPOCH)");
  command.add_flag("-q,--quiet", args.quiet,
                   "no summary, progress or warnings: errors, a count of what is left undone "
                   "(-v: each item) and the names of several patches");
}

// Builds the whole command tree, looks for mistakes, parses, answers version and help, settles the
// password and then runs the one chosen command, whose exit status it returns. The options refer
// to the locals declared beside them, so those locals must stay in this scope until parsing is
// over.
int parseAndRun(int argc, char** argv) {
  CLI::App app{"zpt: builds self-installing binary patches", "zpt"};
  // None is allowed, so that a bare zpt passes the parser and gets its own message further down.
  // At most one is allowed, so the tests for the chosen command exclude each other.
  app.require_subcommand(0, 1);
  app.footer(kExitStatuses);
  // The text is written in the callback, and the exception then ends parsing. The handler around
  // app.parse sees status 0 for it and has no further text to print, so the version appears once.
  app.add_flag_callback(
      "--version",
      [] {
        platform::writeOutput(kVersionLine);
        throw CLI::Success();
      },
      "show the version");

  BuildArgs createArgs;
  std::string createBlockSize = "auto";
  std::optional<int64_t> createTime;
  CLI::App* create = app.add_subcommand(
      "create", "make a patch: OLD and NEW are two files or two folders");
  PasswordSources createPasswords;
  addBuildOptions(*create, "file or folder", createArgs, createBlockSize, createTime,
                  createPasswords);
  create->add_option("--stub", createArgs.stub, kStubHelp);
  addTargetOption(*create, createArgs.target);
  create->add_flag("--strict", createArgs.strict,
                   "refuse, writing nothing, when the patch would leave anything undone: files "
                   "only in OLD, links, special files, permission changes");
  // The flag works backwards: giving it clears `chain`, and leaving it out keeps the default from
  // BuildArgs.
  create->add_flag_callback(
      "--no-chain", [&createArgs] { createArgs.options.chain = false; },
      "one module per file, also for files over 16 MiB (by default such a file may be "
      "rebuilt by a chain of modules, where that makes the patch smaller)");
  create->add_flag("--single", createArgs.single,
                   "refuse a change that needs more than one patch (127 modules each)");
  create->add_flag("-v,--verbose", createArgs.verbose,
                   "list everything in full, with every module's blocks by mode");
  create->add_flag("--json", createArgs.json,
                   "print the summary as JSON (schema " + std::to_string(kJsonSchema) +
                       ") instead of text");

  BuildArgs moduleArgs;
  std::string moduleBlockSize = "auto";
  std::optional<int64_t> moduleTime;
  CLI::App* module = app.add_subcommand(
      "module", "make one module file from two regular files, for zpt pack");
  module->footer(
      "OLD and NEW are regular files (links to them are followed), NEW under 4 GiB. The module "
      "stores OLD's and NEW's CRC-32 and the names the installer opens: by default NEW's base "
      "name for both; --old-name and --new-name store others, such as a path inside the folder "
      "the patch is run in.\n\n" + kExitStatuses);
  PasswordSources modulePasswords;
  // module has its own BuildArgs, block size and time, so that its options and those of create
  // never write to the same variables.
  addBuildOptions(*module, "file", moduleArgs, moduleBlockSize, moduleTime, modulePasswords);

  std::vector<std::string> packModules;
  std::string packOutput;
  std::string packStub;
  bool packQuiet = false;
  bool packForce = false;
  CLI::App* pack = app.add_subcommand("pack", "make a patch from module files");
  // The parser keeps the order of the command line, and runPack gets the list in that order. Being
  // required, it holds at least one name.
  pack->add_option("MODULE", packModules, "module files, in installation order")->required();
  pack->add_option("-o,--output", packOutput, "where to write the patch")->required();
  pack->add_option("--stub", packStub, kStubHelp);
  std::string packTarget;
  addTargetOption(*pack, packTarget);
  pack->add_flag("-q,--quiet", packQuiet, "no summary");
  pack->add_flag("-f,--force", packForce, "replace the output file if it exists");

  std::string inspectPatch;
  bool inspectJsonOutput = false;
  std::string inspectPassword;
  CLI::App* inspect = app.add_subcommand("inspect", "show the directory and modules of a patch");
  inspect->add_option("PATCH", inspectPatch, "the patch")->required();
  inspect->add_flag("--json", inspectJsonOutput,
                    "as JSON (schema " + std::to_string(kJsonSchema) + ")");
  PasswordSources inspectPasswords;
  addPasswordOptions(*inspect, inspectPassword, inspectPasswords,
                     "unlocks protected modules for counting");

  std::string checkPatchPath;
  std::string checkFolder = ".";
  std::string checkPassword;
  bool checkQuiet = false;
  bool checkJsonOutput = false;
  CLI::App* check = app.add_subcommand(
      "check", "run the patch in a folder as the installer would, in memory; writes nothing");
  check->footer(
      "The last line gives the exit status the installer's run would end with: that of the last "
      "module that fails while no later module installs or finds in place its NEW name, else 1 "
      "when the last module installs and 11 when it finds its NEW file in place. The run "
      "succeeds when no module fails but those that change nothing while a later one makes "
      "their NEW name good, as the links of a chain run again do.\n\n" + kExitStatuses);
  check->add_option("PATCH", checkPatchPath, "the patch")->required();
  // The help text repeats the initial value of checkFolder by hand, so the two must be changed
  // together.
  check->add_option("--dir", checkFolder, "where the OLD files are")->default_str(".");
  PasswordSources checkPasswords;
  addPasswordOptions(*check, checkPassword, checkPasswords, "for protected modules");
  check->add_flag("-q,--quiet", checkQuiet,
                  "print nothing when the run would succeed; else the modules that fail for "
                  "good");
  check->add_flag("--json", checkJsonOutput,
                  "print the run as JSON (schema " + std::to_string(kJsonSchema) + ")");

  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "show this help, or a command's");
  help->add_option("COMMAND", helpTopic, "the command");
  CLI::App* version = app.add_subcommand("version", "show the version");

  // Mistakes are named from the left, one line each, before the parser,
  // which would list unexpected arguments backwards.
  const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  // Needs the finished tree, so it comes after the last add_subcommand. An empty text means no
  // mistake was found here; the parser may still refuse the line.
  if (const std::string mistake = firstMistake(app, arguments); !mistake.empty()) {
    platform::writeConsole(mistake + "\n");
    return kUsageError;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version end parsing with status 0; every other parse error
    // is a wrong command line, whatever code the parser gives it.
    std::ostringstream out;
    // Takes the parser's own error text, which is dropped: parserMistake words the message
    // instead.
    std::ostringstream err;
    // For help, exit writes the text to `out` and returns 0. For the --version callback it also
    // returns 0 but leaves `out` empty.
    if (app.exit(e, out, err) == 0) {
      platform::writeOutput(out.str());
      return 0;
    }
    platform::writeConsole(parserMistake(app, arguments, e.what()) + "\n");
    return kUsageError;
  }
  // A subcommand tests true when it was named on the command line; the tests below rely on this
  // too.
  if (*version) {
    platform::writeOutput(kVersionLine);
    return 0;
  }
  if (*help) {
    // Null stands for a topic not found. An empty topic means the help of zpt itself.
    CLI::App* topic = helpTopic.empty() ? &app : nullptr;
    // With a filter, get_subcommands goes through all registered commands; without one it lists
    // only those chosen on the command line, which here would be help alone.
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (command->get_name() == helpTopic) topic = command;
    }
    if (!topic) {
      platform::writeConsole("zpt: no command " + shownName(helpTopic) + "; zpt help lists them\n");
      return kUsageError;
    }
    // As --help prints it, named from zpt down. App::help would show the
    // help command's own text, as that command is the one chosen.
    const std::string name = topic == &app ? app.get_name() : app.get_name() + " " + helpTopic;
    // For "zpt help create" the name is "zpt create", so the usage line reads as with "zpt create
    // --help".
    platform::writeOutput(
        topic->get_formatter()->make_help(topic, name, CLI::AppFormatMode::Normal));
    return 0;
  }
  // Without a filter this lists the commands chosen, so it is empty when zpt was run with no
  // command.
  if (app.get_subcommands().empty()) {
    platform::writeConsole("zpt: a command is needed\n" + app.help());
    return kUsageError;
  }

  // The chosen command's password, settled.
  struct Protectable {
    CLI::App* command;
    std::string* password;
    const PasswordSources* sources;
  };
  // pack is left out because it has no password options, and counting an option that a command
  // lacks makes the parser library throw. A new command that calls addPasswordOptions needs an
  // entry here, or its password file and ZPT_PASSWORD are ignored.
  for (const Protectable& p : {Protectable{create, &createArgs.options.password, &createPasswords},
                               Protectable{module, &moduleArgs.options.password, &modulePasswords},
                               Protectable{inspect, &inspectPassword, &inspectPasswords},
                               Protectable{check, &checkPassword, &checkPasswords}}) {
    // Commands not chosen are skipped, or ZPT_PASSWORD would be copied into their variables as
    // well.
    if (!*p.command) continue;
    if (const int status = resolvePassword(*p.command, *p.password, *p.sources); status != 0) {
      return status;
    }
  }

  // Moves the two values that are settled after parsing into `args`. False means a message was
  // written and the caller must return kUsageError without running the command.
  auto finish = [](BuildArgs& args, const std::string& blockSize,
                   const std::optional<int64_t>& mtime) -> bool {
    const auto size = parseBlockSize(blockSize);
    if (!size) {
      platform::writeConsole("zpt: --block-size takes 1 to 1024 or auto, not " +
                             shownName(blockSize) +
                             "\n");
      return false;
    }
    args.options.blockSize = *size;
    // Passed on as it is: an empty value tells the command that no --mtime was given.
    args.options.modifyTime = mtime;
    return true;
  };
  if (*create) {
    return finish(createArgs, createBlockSize, createTime) ? runCreate(createArgs) : kUsageError;
  }
  if (*module) {
    return finish(moduleArgs, moduleBlockSize, moduleTime) ? runModule(moduleArgs) : kUsageError;
  }
  if (*pack) return runPack(packModules, packOutput, packStub, packTarget, packQuiet, packForce);
  if (*inspect) return runInspect(inspectPatch, inspectJsonOutput, inspectPassword);
  // Needs no test: version, help, a missing command and the other four commands have all returned
  // by now. A new command must be handled above this line, or it would run check.
  return runCheck(checkPatchPath, checkFolder, checkPassword, checkQuiet, checkJsonOutput);
}

}  // namespace
}  // namespace zpt

// Process-wide setup comes before any argument is read or memory for indexes is taken. Errors that
// the commands do not handle themselves end here as one message line and status 1.
int main(int argc, char** argv) {
  zpt::platform::startProcess();
  // Indexes of tens of MiB are built and dropped block size after block
  // size, link after link of a chain: their memory must go back each time.
  zpt::platform::returnLargeBlocksAtOnce();
  // bad_alloc derives from std::exception, so its handler must stand first, or the general one
  // would take it.
  try {
    return zpt::parseAndRun(argc, argv);
  } catch (const std::bad_alloc&) {
    zpt::platform::writeConsole("zpt: out of memory\n");
  } catch (const std::exception& e) {
    zpt::platform::writeConsole("zpt: " + zpt::shownName(e.what()) + "\n");
  }
  // Reached only from the handlers: an exception counts as a failure, not as a wrong command line.
  return 1;
}
