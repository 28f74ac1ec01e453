// The system's words for a Windows error code (Windows builds only).
#pragma once

#include <windows.h>

#include <string>

namespace xwdhost {

// The message without its trailing full stop and line break; empty when the system has none.
inline std::string systemText(DWORD code) {
    char buffer[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, DWORD(sizeof buffer), nullptr);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == ' ' ||
                     buffer[n - 1] == '.'))
        --n;
    return std::string(buffer, n);
}

}  // namespace xwdhost
