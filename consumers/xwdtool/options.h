// xwdtool's one option parser, over a table of the options a command takes: long options as
// --name, --name=value or --name value, short ones as -x, -x value or -xvalue; "--" ends the
// options, "-" and "" are operands. Errors are usage errors.
#pragma once

#include <string>
#include <vector>

namespace xwdtool {

struct UsageError {
    std::string message;
};
[[noreturn]] void usage(const std::string& message);

struct OptionSpec {
    int id;
    const char* name;   // long name without "--"; null for none
    char letter;        // short name; 0 for none
    bool takesValue;
};

class OptionReader {
public:
    // Reads `args` from `at` on. With stopAtOperand, next() ends at the first operand and
    // rest() gives it and what follows.
    OptionReader(const std::vector<std::string>& args, size_t at, std::vector<OptionSpec> specs,
                 bool stopAtOperand = false);

    // The next option: true with id() and value() set; false at the end (operands() holds the
    // operands met on the way).
    bool next();
    int id() const { return id_; }
    const std::string& value() const { return value_; }
    const std::string& given() const { return given_; }  // the option as written, e.g. "-j"
    const std::vector<std::string>& operands() const { return operands_; }
    size_t rest() const { return at_; }

private:
    const OptionSpec* byName(const std::string& name) const;
    const OptionSpec* byLetter(char letter) const;
    std::string takeValue();

    const std::vector<std::string>& args_;
    size_t at_;
    std::vector<OptionSpec> specs_;
    bool stopAtOperand_;
    bool optionsEnded_ = false;
    int id_ = 0;
    std::string value_, given_;
    std::vector<std::string> operands_;
};

// A whole number from 0 to 100000 for option `name`.
int parseCount(const std::string& name, const std::string& text);

}  // namespace xwdtool
