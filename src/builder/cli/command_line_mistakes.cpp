#include "builder/cli/command_line_mistakes.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstddef>
#include <limits>

#include "builder/base/shown_text.h"

namespace zpt {
namespace {

// Letters left out, added, changed or swapped with a neighbour, each one
// step (the optimal string alignment distance).
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

bool isOption(const std::string& argument) { return argument.size() > 1 && argument[0] == '-'; }

bool isLevel(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-' &&
         argument.find_first_not_of("0123456789", 1) == std::string::npos;
}

// The command `arguments` name, as the parser finds it: the first argument
// that is no option. Null when there is none or it names no command;
// `index` is then where it stands, or the end.
const CLI::App* commandOf(const CLI::App& app, const std::vector<std::string>& arguments,
                          std::size_t& index) {
  for (index = 0; index < arguments.size(); ++index) {
    if (arguments[index] == "--") return nullptr;
    if (isOption(arguments[index])) continue;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (command->get_name() == arguments[index]) return command;
    }
    return nullptr;
  }
  return nullptr;
}

std::string label(const CLI::App& app, const CLI::App* command) {
  return command ? app.get_name() + " " + command->get_name() : app.get_name();
}

std::vector<std::string> longNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// "unknown option --pasword (did you mean --password?)", or with a pointer
// to the command's help when nothing is near.
std::string unknownOption(const CLI::App& app, const CLI::App* command, const std::string& name) {
  const CLI::App& scope = command ? *command : app;
  const std::string meant = name.starts_with("--") ? nearestName(name, longNames(scope)) : "";
  return label(app, command) + ": unknown option " + shownName(name) +
         (meant.empty() ? " (" + app.get_name() + " help" +
                              (command ? " " + command->get_name() : "") + " lists them)"
                        : " (did you mean " + meant + "?)");
}

// How many values the option named `name` takes from the arguments after
// it: none for a flag.
bool takesValue(const CLI::Option& option) { return option.get_items_expected_min() > 0; }

// The first mistake among the options and positionals of `command`, which
// start at `index`.
std::string commandMistake(const CLI::App& app, const CLI::App& command,
                           const std::vector<std::string>& arguments, std::size_t index) {
  std::size_t room = 0;  // for positional arguments
  for (const CLI::Option* option : command.get_options()) {
    if (!option->get_positional()) continue;
    const int most = option->get_items_expected_max();
    room = most < 0 || room + static_cast<std::size_t>(most) < room
               ? std::numeric_limits<std::size_t>::max()
               : room + static_cast<std::size_t>(most);
  }
  const bool hasLevels = command.get_option_no_throw("-1") != nullptr;
  bool optionsEnded = false;
  std::size_t positionals = 0;
  for (; index < arguments.size(); ++index) {
    const std::string& argument = arguments[index];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (optionsEnded || !isOption(argument)) {
      if (++positionals > room) {
        return label(app, &command) + ": unexpected argument '" + shownName(argument) + "'";
      }
      continue;
    }
    if (isLevel(argument) && hasLevels) {
      if (command.get_option_no_throw(argument) == nullptr) {
        return label(app, &command) + ": " + shownName(argument) + " is not a level (-1 to -9)";
      }
      continue;
    }
    if (argument.starts_with("--")) {
      const std::string name = argument.substr(0, argument.find('='));
      const CLI::Option* option = command.get_option_no_throw(name);
      if (!option) return unknownOption(app, &command, name);
      if (takesValue(*option) && name.size() == argument.size()) ++index;
      continue;
    }
    // Short options, one or several behind one dash; the first that takes
    // a value takes the rest of the argument, or the next one.
    for (std::size_t letter = 1; letter < argument.size(); ++letter) {
      const std::string name = std::string("-") + argument[letter];
      const CLI::Option* option = command.get_option_no_throw(name);
      if (!option) return unknownOption(app, &command, name);
      if (!takesValue(*option)) continue;
      if (letter + 1 == argument.size()) ++index;
      break;
    }
  }
  return {};
}

}  // namespace

std::string nearestName(const std::string& typed, const std::vector<std::string>& candidates) {
  std::string nearest;
  std::size_t best = std::numeric_limits<std::size_t>::max();
  for (const std::string& candidate : candidates) {
    const std::size_t distance = editDistance(typed, candidate);
    if (distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  // Two steps from a long name, one from a short one; none from a third of it.
  const std::size_t allowed = std::min<std::size_t>(typed.size() >= 6 ? 2 : 1, typed.size() / 3);
  return best <= allowed ? nearest : std::string();
}

std::string firstMistake(const CLI::App& app, const std::vector<std::string>& arguments) {
  std::size_t index = 0;
  const CLI::App* command = commandOf(app, arguments, index);
  for (std::size_t i = 0; i < index; ++i) {
    const std::string name = arguments[i].substr(0, arguments[i].find('='));
    if (app.get_option_no_throw(name) == nullptr) return unknownOption(app, nullptr, name);
  }
  if (index == arguments.size() || arguments[index] == "--") return {};
  if (!command) {
    std::vector<std::string> names;
    for (const CLI::App* known : app.get_subcommands([](const CLI::App*) { return true; })) {
      names.push_back(known->get_name());
    }
    const std::string meant = nearestName(arguments[index], names);
    return app.get_name() + ": unknown command '" + shownName(arguments[index]) + "'" +
           (meant.empty() ? " (" + app.get_name() + " help lists them)"
                          : " (did you mean '" + meant + "'?)");
  }
  return commandMistake(app, *command, arguments, index + 1);
}

std::string parserMistake(const CLI::App& app, const std::vector<std::string>& arguments,
                          const std::string& message) {
  std::size_t index = 0;
  const CLI::App* command = commandOf(app, arguments, index);
  std::string line = message.substr(0, message.find('\n'));
  // "--output: 1 required TEXT missing": the option, given last, lacks its value.
  const std::size_t colon = line.find(": ");
  if (colon != std::string::npos && line.starts_with("-") && line.ends_with(" missing") &&
      line.find(" required ", colon) != std::string::npos) {
    line = line.substr(0, colon) + " needs a value";
  }
  return label(app, command) + ": " + shownName(line);
}

}  // namespace zpt
