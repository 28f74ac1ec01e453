// Files the host writes, on Windows: a new temporary beside the target (CreateFileA with
// CREATE_NEW under a name not taken yet), moved over the target with MoveFileExA only on success.
#define WIN32_LEAN_AND_MEAN
#define WIN32_NO_STATUS  // the STATUS_* names are the module's (xwdfilter.h)
#include <windows.h>
#undef ReplaceFile  // winbase.h's name for ReplaceFileA, not our class

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "win32_text.h"

#include "xwdhost/files.h"
#include "xwdhost/stdio_reads.h"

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

// Temporaries the console handler removes: a fixed table (see files_posix.cpp).
constexpr int kSlots = 128;
constexpr size_t kPathRoom = MAX_PATH + 1;
struct Slot {
    std::atomic<int> state;
    char path[kPathRoom];
};
Slot slots[kSlots];

int remember(const std::string& path) {
    if (path.size() >= kPathRoom) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (slots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
            slots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void forget(int slot) {
    if (slot >= 0) slots[slot].state.store(0);
}

// Runs on a thread of its own; returning FALSE lets the default handler end the process.
BOOL WINAPI onBreak(DWORD) {
    for (Slot& s : slots)
        if (s.state.load() == 2) DeleteFileA(s.path);
    return FALSE;
}

}  // namespace

void removeTemporariesOnInterrupt() { SetConsoleCtrlHandler(onBreak, TRUE); }

ReplaceFile::~ReplaceFile() {
    if (!temp_.empty()) DeleteFileA(temp_.c_str());
    forget(slot_);
}

Status ReplaceFile::open(const std::string& target) {
    const size_t slash = target.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (base.empty()) return Status::fail(STATUS_CREATE_FAILED, "cannot create file: no file name");
    // The POSIX build's words for a target that cannot be a file.
    const DWORD existing = GetFileAttributesA(target.c_str());
    if (isDirectory(existing))
        return Status::fail(STATUS_CREATE_FAILED, "cannot create file: Is a directory");
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
        return Status::fail(STATUS_CREATE_FAILED, "cannot create file: Permission denied");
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
            temp_ = writePath_ = name;
            slot_ = remember(name);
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
    writePath_.clear();
    forget(slot_);
    slot_ = -1;
    return Status::success();
}

ScratchFile::~ScratchFile() {
    if (!path_.empty()) DeleteFileA(path_.c_str());
    forget(slot_);
}

Status ScratchFile::open() {
    char dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathA(sizeof dir, dir) || !GetTempFileNameA(dir, "xwd", 0, name))
        return Status::fail(STATUS_CREATE_FAILED,
                            "cannot create a scratch file: " + systemMessage(GetLastError()));
    path_ = name;
    slot_ = remember(path_);
    return Status::success();
}

Status ScratchFile::copyToStandardOutput() {
    std::FILE* f = openForReading(path_);
    if (!f) return readError(errno);
    std::vector<uint8_t> buffer(size_t(1) << 20);
    Status st;
    size_t n;
    while (st.ok() && (n = readFully(f, buffer.data(), buffer.size())) > 0)
        st = writeStandardOutput(buffer.data(), n);
    if (st.ok() && std::ferror(f)) st = readError(errno);  // not the end: what was copied is short
    std::fclose(f);
    return st;
}

Status writeStandardOutput(const uint8_t* data, size_t size) {
    _setmode(1, _O_BINARY);
    while (size > 0) {
        const unsigned chunk = unsigned(size < (1u << 30) ? size : (1u << 30));
        const int n = _write(1, data, chunk);
        if (n <= 0)
            return Status::fail(STATUS_WRITE_FAILED,
                                std::string("write failed: ") + std::strerror(n < 0 ? errno : EIO));
        data += n;
        size -= size_t(n);
    }
    return Status::success();
}

bool stderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool stdoutIsTerminal() { return _isatty(1) != 0; }
bool stdinIsTerminal() { return _isatty(0) != 0; }

}  // namespace xwdhost
