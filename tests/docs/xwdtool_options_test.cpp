// The man page and the bash completion against xwdtool's option table: each names every option
// the table holds, the completion under each command that takes it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "option_table.h"

namespace {

using xwdtool::OptionRow;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "--output-dir" as roff writes it: every '-' escaped.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The words of the completion's variable `name` (local name="...", over lines).
std::string completionWords(const std::string& script, const std::string& name) {
    std::smatch m;
    const std::regex assignment("local " + name + "=\"([^\"]*)\"");
    if (!std::regex_search(script, m, assignment)) {
        ADD_FAILURE() << "the completion has no " << name;
        return {};
    }
    return " " + std::regex_replace(m[1].str(), std::regex("\\s+"), " ") + " ";
}

TEST(XwdtoolOptions, ManPageNamesEveryOption) {
    const std::string page = readText(XWD_SOURCE_DIR "/docs/xwdtool.1");
    for (const OptionRow& row : xwdtool::optionTable()) {
        EXPECT_NE(page.find(roff(std::string("--") + row.name)), std::string::npos)
            << "docs/xwdtool.1 does not name --" << row.name;
        if (row.letter) {
            EXPECT_NE(page.find(roff(std::string("-") + row.letter)), std::string::npos)
                << "docs/xwdtool.1 does not name -" << row.letter;
        }
    }
}

TEST(XwdtoolOptions, CompletionOffersEveryOptionWhereItIsTaken) {
    const std::string script = readText(XWD_SOURCE_DIR "/docs/xwdtool.bash-completion");
    const struct {
        xwdtool::Command command;
        const char* variable;
    } places[] = {{xwdtool::kTool, "global_opts"}, {xwdtool::kInfo, "info_opts"},
                  {xwdtool::kConvert, "convert_opts"}};
    for (const auto& place : places) {
        const std::string words = completionWords(script, place.variable);
        for (const OptionRow& row : xwdtool::optionTable()) {
            if (!(row.commands & place.command)) continue;
            EXPECT_NE(words.find(std::string(" --") + row.name + " "), std::string::npos)
                << place.variable << " lacks --" << row.name;
            if (row.letter) {
                EXPECT_NE(words.find(std::string(" -") + row.letter + " "), std::string::npos)
                    << place.variable << " lacks -" << row.letter;
            }
        }
    }
}

// Every option has one name and one letter of its own among the options of each command.
TEST(XwdtoolOptions, NamesAndLettersAreUnique) {
    const auto& table = xwdtool::optionTable();
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j) {
            if (!(table[i].commands & table[j].commands)) continue;
            EXPECT_STRNE(table[i].name, table[j].name);
            if (table[i].letter) {
                EXPECT_NE(table[i].letter, table[j].letter) << table[i].name;
            }
        }
}

}  // namespace
