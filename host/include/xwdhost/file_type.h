// The host's image file types, told apart by their first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xwdhost {

enum class FileType { Unknown, Xwd, Png, Pbm, Pgm, Ppm, Pnm, Pam };

// By the first bytes: PNG signature or P1-P7 (XWD files are recognised by the module;
// input.h's detectType tells them too).
FileType sniff(const uint8_t* data, size_t size);

// True for Pbm, Pgm, Ppm, Pnm and Pam.
bool isNetpbm(FileType type);
// True for the types that go by content (Pnm, Pam).
inline bool netpbmByContent(FileType type) { return type == FileType::Pnm || type == FileType::Pam; }

}  // namespace xwdhost
