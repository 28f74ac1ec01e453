// Status of a host operation: the module's status codes (xwdfilter.h), the same codes for the
// host's own readers and writers, plus words that say more where the host knows more.
#pragma once

#include <cstdint>
#include <string>

#include "xwdfilter/xwdfilter.h"

namespace xwdhost {

// Returned by the host's RowCallback for a row outside the bitmap (or a row count other
// than 1): fltLoad stops with this value.
constexpr int32_t kStatusRowOutOfRange = -100;
// A load whose file no longer has the layout the caller's info reported ("the file changed
// since it was opened"): it was replaced or rewritten in between.
constexpr int32_t kStatusChanged = -102;

struct Status {
    int32_t code = STATUS_SUCCESS;
    std::string detail;  // what went wrong, in words; empty: the words of the code
    bool ok() const { return code == STATUS_SUCCESS; }
    static Status success() { return Status{}; }
    static Status fail(int32_t code, std::string detail = {}) { return Status{code, std::move(detail)}; }
};

// STATUS_READ_FAILED "read error: <the system's words for errno value `error`>".
Status readError(int error);

// Words for a status code: "file ends early" for -7, ..., "stopped by host (N)" for others.
std::string statusText(int32_t code);
// The detail, or the words of the code when there is none.
std::string statusWords(const Status& status);
// "<detail or words> (status N)".
std::string describe(const Status& status);

}  // namespace xwdhost
