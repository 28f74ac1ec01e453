// What xwdtool's commands share.
#include <cstdio>

#include <algorithm>

#include "commands.h"
#include "xwdhost/formats.h"
#include "xwdhost/host.h"
#include "xwdhost/png_writer.h"
#include "xwdhost/printable_name.h"

#if defined(_WIN32)
// Used for the {module_file} placeholder in the option help; loading the module does not go
// through this name here.
#define XWDTOOL_MODULE_FILE "xwdfilter.dll"
#else
#define XWDTOOL_MODULE_FILE "libxwdfilter.so"
#endif

namespace xwdtool {

using namespace xwdhost;

namespace {
bool verboseMessages = false;  // set while the command line is read, before any thread starts
}  // namespace

void setVerbose() { verboseMessages = true; }
bool verbose() { return verboseMessages; }

std::string failure(const std::string& file, const Status& status) {
    std::string text = "xwdtool: " + printableName(file) + ": " + statusWords(status);
    if (verboseMessages) text += " (status " + std::to_string(status.code) + ")";
    return text;
}

bool moduleReady() {
    const Status st = loadModule();
    if (!st.ok()) std::fprintf(stderr, "xwdtool: %s\n", st.detail.c_str());
    return st.ok();
}

// Greedy filling: a word moves to a new line when it would take the current one past 90 columns. A
// longer word gets a line to itself and is not split. The result ends in a newline, even for empty
// text.
std::string wrap(const std::string& text) {
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 is the joining space: a line of 84 takes a word of 5 (84 + 1 + 5 = 90), but not
        // one of 6.
        if (!line.empty() && line.size() + 1 + word.size() > 90) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

namespace {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so `to` may contain `from`, as when a newline
    // becomes a newline plus indent. `from` must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

std::string optionsHelp(Command command) {
    // The words start at column 22, or two spaces after a longer option.
    constexpr size_t kColumn = 22;
    std::string out;
    for (const OptionRow& row : optionTable()) {
        // `commands` is a bit mask of the commands that accept the option; kTool skips the test.
        if (command != kTool && !(row.commands & command)) continue;
        // A command's help prefers the row's own wording for commands and falls back to the
        // tool's.
        const char* words = command != kTool && row.commandHelp ? row.commandHelp : row.toolHelp;
        std::string text = replaced(words, "{extensions}", extensionList());
        text = replaced(text, "{level}", std::to_string(PngWriteOptions::kDefaultLevel));
        text = replaced(text, "{module_file}", XWDTOOL_MODULE_FILE);
        std::string line = "  ";
        if (row.letter) line += std::string("-") + row.letter + ", ";
        line += std::string("--") + row.name;
        if (row.value) line += std::string(" ") + row.value;
        // An option text of 15 characters is padded to 22, while one of 25 grows to 27, so at
        // least two spaces remain before the words.
        line.resize(std::max(kColumn, line.size() + 2), ' ');
        // Further lines of the words are indented to column 22, even where a long option pushed
        // the first line further right.
        out += line + replaced(text, "\n", "\n" + std::string(kColumn, ' ')) + "\n";
    }
    return out;
}

}  // namespace xwdtool
