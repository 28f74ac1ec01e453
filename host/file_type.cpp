// The host's file types by their first bytes.
#include "xwdhost/file_type.h"

#include <cstring>

namespace xwdhost {

// Fewer than 8 bytes of a PNG give Unknown, as does XWD content, which this function does not test
// for.
FileType sniff(const uint8_t* d, size_t n) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (n >= 8 && std::memcmp(d, png, 8) == 0) return FileType::Png;
    if (n >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '7') {
        static const FileType kinds[] = {FileType::Pbm, FileType::Pgm, FileType::Ppm,
                                         FileType::Pbm, FileType::Pgm, FileType::Ppm,
                                         FileType::Pam};
        // P1 to P3 and P4 to P6 name the same three types: '5' - '1' = 4 selects Pgm, as '2' does.
        return kinds[d[1] - '1'];
    }
    return FileType::Unknown;
}

bool isNetpbm(FileType type) {
    return type == FileType::Pbm || type == FileType::Pgm || type == FileType::Ppm ||
           type == FileType::Pnm || type == FileType::Pam;
}

}  // namespace xwdhost
