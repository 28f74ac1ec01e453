// What xwdtool's commands share.
#include <cstdio>

#include "commands.h"
#include "xwdhost/host.h"

namespace xwdtool {

using namespace xwdhost;

namespace {
bool verboseMessages = false;  // set while the command line is read, before any thread starts
}  // namespace

void setVerbose() { verboseMessages = true; }
bool verbose() { return verboseMessages; }

std::string failure(const std::string& file, const Status& status) {
    std::string text = "xwdtool: " + file + ": " + statusWords(status);
    if (verboseMessages) text += " (status " + std::to_string(status.code) + ")";
    return text;
}

bool moduleReady() {
    const Status st = loadModule();
    if (!st.ok()) std::fprintf(stderr, "xwdtool: %s\n", st.detail.c_str());
    return st.ok();
}

std::string wrap(const std::string& text) {
    std::string out, line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (!line.empty() && line.size() + 1 + word.size() > 90) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

}  // namespace xwdtool
