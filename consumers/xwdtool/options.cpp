/*
 * Walks the argument list one option per call to next(), matching each against the specs and
 * leaving its id and value in members until the following call. Operands are collected on the way,
 * or end the walk when stopAtOperand is set. Unknown options, missing values and bad numbers leave
 * through usage(), which throws.
 */
#include "options.h"

#include <cstdlib>
#include <utility>

namespace xwdtool {

void usage(const std::string& message) { throw UsageError{message}; }

// The argument vector is held by reference, so it must outlive the reader.
OptionReader::OptionReader(const std::vector<std::string>& args, size_t at,
                           std::vector<OptionSpec> specs, bool stopAtOperand)
    : args_(args), at_(at), specs_(std::move(specs)), stopAtOperand_(stopAtOperand) {}

const OptionSpec* OptionReader::byName(const std::string& name) const {
    for (const OptionSpec& s : specs_)
        if (s.name && name == s.name) return &s;
    return nullptr;
}

const OptionSpec* OptionReader::byLetter(char letter) const {
    for (const OptionSpec& s : specs_)
        if (s.letter == letter) return &s;
    return nullptr;
}

std::string OptionReader::takeValue() {
    if (at_ >= args_.size()) usage("option " + given_ + " needs a value");
    return args_[at_++];
}

bool OptionReader::next() {
    while (at_ < args_.size()) {
        const std::string& a = args_[at_];
        const bool option = !optionsEnded_ && a.size() > 1 && a[0] == '-';
        if (!option) {
            if (stopAtOperand_) return false;
            operands_.push_back(a);
            ++at_;
            continue;
        }
        // Stepping past the option first leaves at_ on the argument that takeValue() may consume.
        ++at_;
        if (a == "--") {
            optionsEnded_ = true;
            continue;
        }
        value_.clear();
        if (a[1] == '-') {
            // "--name=5" gives "--name" and "5"; "--name=" gives an empty value without taking the
            // next argument.
            const size_t eq = a.find('=');
            given_ = a.substr(0, eq);
            const OptionSpec* spec = byName(given_.substr(2));
            // A value written onto an option that takes none makes an unknown option.
            if (!spec || (eq != std::string::npos && !spec->takesValue)) usage("unknown option " + a);
            if (spec->takesValue) value_ = eq != std::string::npos ? a.substr(eq + 1) : takeValue();
            id_ = spec->id;
            return true;
        }
        given_ = a.substr(0, 2);
        const OptionSpec* spec = byLetter(a[1]);
        if (!spec || (a.size() > 2 && !spec->takesValue)) usage("unknown option " + a);
        if (spec->takesValue) value_ = a.size() > 2 ? a.substr(2) : takeValue();
        id_ = spec->id;
        return true;
    }
    return false;
}

int parseCount(const std::string& name, const std::string& text) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // strtol accepts empty text as 0, hence the explicit test; an overflowing number comes back as
    // LONG_MAX or LONG_MIN and fails the range check.
    if (text.empty() || *end != '\0' || v < 0 || v > 100000)
        usage("bad value for " + name + ": '" + text + "'");
    return int(v);
}

}  // namespace xwdtool
