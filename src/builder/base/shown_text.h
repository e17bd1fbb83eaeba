// How texts from files, folders and patches (names above all) appear in
// zpt's output, so that none can move the cursor, change colours, start a
// line of its own or break a JSON reader. The installer shows a module's
// texts as they stand; this is the builder's own output only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zpt {

// `text` for a console or a text report: valid UTF-8 passes unchanged but
// for control characters, shown as escapes: \n, \r and \t, \xNN for the
// other ASCII controls and DEL, \u0080 to \u009f for the C1 controls. Each
// byte that is not part of valid UTF-8 shows as \xNN. A backslash is left
// as it is.
std::string shownName(std::string_view text);

// Each of `texts` as shownName shows it.
std::vector<std::string> shownNames(const std::vector<std::string>& texts);

// `text` as a JSON string, quoted: quotes, backslashes and every control
// character escaped (\u00NN, C1 controls too), so the output is valid
// UTF-8 whatever `text` holds. Each byte that is not part of valid UTF-8
// becomes the four characters \xNN (written \\xNN), as shownName shows it.
std::string jsonText(std::string_view text);

// The "schema" of the JSON that create, inspect and check print: keys in
// lower case with '_' between words.
inline constexpr int kJsonSchema = 2;

}  // namespace zpt
