/*
 * Copies a name byte by byte, turning each control character into a backslash and three octal
 * digits, a newline into \012.
 */
#include "xwdhost/printable_name.h"

#include <cstdio>

namespace xwdhost {

std::string printableName(const std::string& name) {
#ifdef _WIN32
    constexpr bool escapeBackslash = false;
#else
    constexpr bool escapeBackslash = true;
#endif
    std::string out;
    for (const char ch : name) {
        // Unsigned, so that bytes of 0x80 and above are not negative and pass unchanged.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || (c == '\\' && escapeBackslash)) {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03o", c);
            out += code;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace xwdhost
