/*
 * Turns status codes and errno values into readable text. A Status may carry its own detail, which
 * wins over the fixed phrase for its code; describe then appends the number to whichever was
 * chosen.
 */
#include "xwdhost/status.h"

#include <cstring>

namespace xwdhost {

Status readError(int error) {
    return Status::fail(STATUS_READ_FAILED, std::string("read error: ") + std::strerror(error));
}

std::string statusText(int32_t code) {
    switch (code) {
    case STATUS_SUCCESS: return "success";
    case STATUS_NO_MEMORY: return "out of memory";
    case STATUS_WRITE_FAILED: return "write failed";
    // Worded for input that stops short; readError supplies a detail, so a failed read shows the
    // system's reason instead.
    case STATUS_READ_FAILED: return "file ends early";
    case STATUS_NO_FILE_NAME: return "no file name";
    case STATUS_BAD_FORMAT: return "not an XWD file or unsupported layout";
    case STATUS_OPEN_FAILED: return "cannot open file";
    case STATUS_BAD_POINTER: return "bad pointer";
    case STATUS_CREATE_FAILED: return "cannot create file";
    case STATUS_BAD_BITS_PER_PIXEL: return "unsupported bits per pixel";
    case kStatusRowOutOfRange: return "module delivered a row outside the image";
    case kStatusChanged: return "the file changed since it was opened";
    // Any code not listed is taken as the host's own reason to stop, and the number is kept.
    default: return "stopped by host (" + std::to_string(code) + ")";
    }
}

std::string statusWords(const Status& status) {
    return status.detail.empty() ? statusText(status.code) : status.detail;
}

std::string describe(const Status& status) {
    return statusWords(status) + " (status " + std::to_string(status.code) + ")";
}

}  // namespace xwdhost
