/*
 * Opens and reads files through stdio, carrying on when a signal interrupts a call.
 */
#include "xwdhost/stdio_reads.h"

#include <cerrno>

namespace xwdhost {

std::FILE* openForReading(const std::string& path) {
#if defined(_WIN32)
    return std::fopen(path.c_str(), "rb");
#else
    std::FILE* f;
    do {
        f = std::fopen(path.c_str(), "rbe");  // "e": close-on-exec
    } while (!f && errno == EINTR);
    return f;
#endif
}

size_t readFully(std::FILE* in, uint8_t* to, size_t size) {
    size_t done = 0;
    while (done < size) {
        done += std::fread(to + done, 1, size - done, in);
        if (done == size || !std::ferror(in) || errno != EINTR) break;  // whole, ended or failed
        // The error flag would otherwise persist and make a later short read look failed; bytes
        // already read stay counted in done.
        std::clearerr(in);
    }
    return done;
}

}  // namespace xwdhost
