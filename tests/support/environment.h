// The test programs' settings from the environment (CTest passes folders and tools this way).
#pragma once

#include <cstdlib>
#include <string>

namespace testing_xwd {

// The variable `name`, or "" when it is not set.
inline std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace testing_xwd
