// Files the host writes: a temporary beside the target, renamed over it only on success.
#pragma once

#include <string>

#include "xwdhost/status.h"

namespace xwdhost {

class ReplaceFile {
public:
    ReplaceFile() = default;
    ~ReplaceFile();  // removes the temporary unless committed
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // Creates a new empty temporary in the directory of `target` (unique name, permissions as
    // a new file gets from the umask). STATUS_CREATE_FAILED with the system's words on failure.
    Status open(const std::string& target);
    const std::string& tempPath() const { return temp_; }
    // Renames the temporary over the target.
    Status commit();

private:
    std::string target_;
    std::string temp_;
};

// True when standard error is a terminal.
bool stderrIsTerminal();

}  // namespace xwdhost
