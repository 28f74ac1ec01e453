// Test support for the C API: the corpus table, Netpbm references, files, peers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "corpus_table.h"

namespace capitest {

using CorpusEntry = testing_xwd::CorpusCase;

// EXPECTED.tsv of the corpus; fails the test (empty result) when it cannot be read.
std::vector<CorpusEntry> corpus();
std::string corpusPath(const std::string& relative);

// An RGB picture, 8 bits a sample, rows packed.
struct Rgb8 {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// PPM (P6), PGM (P5) or PAM (P7, GRAYSCALE or RGB) of any maxval, scaled to 8 bits with
// round(v * 255 / maxval). False with words in `why`.
bool parseNetpbm(const std::vector<uint8_t>& data, Rgb8& out, std::string& why);

std::vector<uint8_t> readBytes(const std::string& path);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& data);

// Standard output of a shell command; `ok` false when it exits non-zero.
std::vector<uint8_t> runCommand(const std::string& command, bool& ok);

// A fresh file name in TMPDIR, removed with the object.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& suffix);
    ~ScratchFile();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Largest difference of any sample; -1 when the sizes differ.
int largestDifference(const Rgb8& a, const Rgb8& b);

}  // namespace capitest
