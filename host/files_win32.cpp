// Files the host writes, on Windows: a new temporary beside the target (CreateFileA with
// CREATE_NEW under a name not taken yet), moved over the target with MoveFileExA only on success.
#define WIN32_LEAN_AND_MEAN
#define WIN32_NO_STATUS  // the STATUS_* names are the module's (xwdfilter.h)
#include <windows.h>
#undef ReplaceFile  // winbase.h's name for ReplaceFileA, not our class

#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "win32_text.h"

#include "xwdhost/files.h"

namespace xwdhost {
namespace {

// The system's words for an error code, or its number when it has none.
std::string systemMessage(DWORD code) {
    const std::string text = systemText(code);
    return text.empty() ? "error " + std::to_string(code) : text;
}

bool isDirectory(DWORD attributes) {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

ReplaceFile::~ReplaceFile() {
    if (!temp_.empty()) DeleteFileA(temp_.c_str());
}

Status ReplaceFile::open(const std::string& target) {
    const size_t slash = target.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: no file name");
    // The POSIX build's words for a target that cannot be a file.
    if (isDirectory(GetFileAttributesA(target.c_str())))
        return Status::fail(STATUS_CREATE_FAILED, "cannot create file: Is a directory");
    if (dir.size() > 1) {
        const DWORD parent = GetFileAttributesA(dir.substr(0, dir.size() - 1).c_str());
        if (parent != INVALID_FILE_ATTRIBUTES && !isDirectory(parent))
            return Status::fail(STATUS_CREATE_FAILED, "cannot create file: Not a directory");
    }
    // A name not taken yet: the process id and a counter, tried until one is free (a stale
    // temporary of an earlier process with the same id only moves the counter on).
    static std::atomic<unsigned long> counter{0};
    const unsigned long process = GetCurrentProcessId();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%lx-%lx", process, counter++);
        const std::string name = dir + "." + base + ".tmp-" + suffix;
        const HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            target_ = target;
            temp_ = name;
            return Status::success();
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return Status::fail(STATUS_CREATE_FAILED, "cannot create file: " + systemMessage(error));
    }
    return Status::fail(STATUS_CREATE_FAILED, "cannot create file: no free temporary name");
}

Status ReplaceFile::commit() {
    if (temp_.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: not open");
    if (!MoveFileExA(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING))
        return Status::fail(STATUS_CREATE_FAILED,
                            "cannot replace file: " + systemMessage(GetLastError()));
    temp_.clear();
    return Status::success();
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace xwdhost
