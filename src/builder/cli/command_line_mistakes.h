// The mistakes on zpt's command line, each named in one line the way a user
// reads the line: the first one from the left, with the nearest command or
// option that was meant.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zpt {

// Of `candidates`, the one `typed` most likely meant (a letter or two
// left out, added, changed or swapped); empty when none is near.
std::string nearestName(const std::string& typed, const std::vector<std::string>& candidates);

// The first mistake in `arguments` (without the program's name) that the
// commands of `app` would find: an unknown command or option, an effort
// level out of range, an argument too many. "zpt create: unknown option
// --pasword (did you mean --password?)"; empty when there is none, which
// leaves missing arguments and bad values to the parser.
std::string firstMistake(const CLI::App& app, const std::vector<std::string>& arguments);

// `message`, one of the parser's, as one line naming the command:
// "zpt create: --output is required".
std::string parserMistake(const CLI::App& app, const std::vector<std::string>& arguments,
                          const std::string& message);

}  // namespace zpt
