// The module's export table as the Windows loader sees it: ordinals 1, 100, 101 and 102 against
// their names, 2 to 99 empty, nothing at 103.
#pragma once

#include <string>

namespace platform_test {

// The problems found, one a line; empty when none (and always empty off Windows).
std::string checkExportsAtRunTime(const std::string& path);

}  // namespace platform_test
