// One file converted from one type to another: the conversion behind xwdtool convert and
// libxwdimage's xwdimage_convert_file. Inputs and outputs of every type of formats.h; XWD to a
// Netpbm type and 32-bit XWD to deep X11 XWD stream their rows, the rest goes through a bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "xwdhost/decode_limits.h"
#include "xwdhost/formats.h"
#include "xwdhost/host.h"
#include "xwdhost/status.h"

namespace xwdhost {

struct ConversionRequest {
    // A path, or "-" for standard input (read into memory, as Input does; an XWD image is
    // converted while its bytes arrive: StreamOptions::overlap).
    std::string input;
    // When set, the input's bytes instead of `input` (taken: left empty); `input` then only
    // names it in the memory file.
    std::vector<uint8_t>* inputBytes = nullptr;
    // When set, the input's content must be of this type (any Netpbm type for a Netpbm row).
    const Format* inputType = nullptr;
    // A path, replaced only when the whole output was written (ReplaceFile's rules), or "-"
    // for standard output, which gets the file once it is complete.
    std::string output;
    // When set, the output's bytes go here instead of to `output`.
    std::vector<uint8_t>* outputBytes = nullptr;
    const Format* outputType = nullptr;  // required
    WriteOptions write;
    DecodeOptions decode;
    // The Progress for the rows of phase `phase` of `phases` (a conversion has one or two);
    // empty: no progress.
    std::function<Progress(int phase, int phases)> progress;
};

// Which step of a conversion failed: recognising the input (opening it, its type, its header,
// its length, the pixel limit), reading its pixels, or writing the output.
enum class ConversionStep { Open, Read, Write };

// Converts, asking the module about an XWD input once. On failure `failedAt` tells whose the
// status is: the input's (Open, Read) or the output's (Write). A failure leaves no output and
// an existing one as it was.
Status convertFile(const ConversionRequest& request, ConversionStep& failedAt);

}  // namespace xwdhost
