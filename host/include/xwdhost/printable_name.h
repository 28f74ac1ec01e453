// A file name as messages show it.
#pragma once

#include <string>

namespace xwdhost {

// `name` with bytes below 0x20, 0x7F and the backslash as \ooo (octal), so that a name cannot
// write control sequences to a terminal or forge lines of a log, and an escape in the text is
// never taken for one. On Windows, whose names hold no control bytes, the backslash is the
// folder separator and stays as it is.
std::string printableName(const std::string& name);

}  // namespace xwdhost
