// Plain files read and written with the host's messages: whole files, and a file written
// through a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "xwdhost/status.h"

namespace xwdhost {

// Whole files. readFile refuses directories (STATUS_OPEN_FAILED, "is a directory").
Status readFile(const std::string& path, std::vector<uint8_t>& out);
Status writeFile(const std::string& path, const std::vector<uint8_t>& data);

// A file written through a buffer, with the messages of writeFile: STATUS_CREATE_FAILED
// ("cannot create file: ...") when it cannot be opened, STATUS_WRITE_FAILED ("write failed:
// ...") when a write or the close fails. After a failure further writes are ignored.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // closes a file still open, without a word
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    Status open(const std::string& path);
    void write(const uint8_t* data, size_t size);
    // Room for `size` bytes at the end of the buffer; `used` of them are then kept by commit.
    uint8_t* room(size_t size);
    void commit(size_t used) { fill_ += used; }
    Status close();
    const Status& status() const { return status_; }

private:
    void flush();
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> buffer_;
    size_t fill_ = 0;
    Status status_;
};

}  // namespace xwdhost
