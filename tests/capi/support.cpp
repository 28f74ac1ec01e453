/*
 * Gives the C API tests their inputs and their measure of equality. Reference pictures arrive as
 * bytes, from a file or a command's output, and are parsed into packed 8-bit RGB whatever their
 * depth or maxval, so that two pictures can be compared sample by sample. Corpus problems are
 * reported as test failures here, while the other helpers return their outcome to the caller.
 */
#include "support.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace capitest {

std::string corpusPath(const std::string& relative) { return std::string(XWD_CORPUS_DIR) + "/" + relative; }

std::vector<CorpusEntry> corpus() {
    const testing_xwd::CorpusTable table = testing_xwd::readCorpusTable(XWD_CORPUS_DIR);
    if (!table.opened) {
        ADD_FAILURE() << "corpus table missing: " << corpusPath("EXPECTED.tsv");
        return {};
    }
    // A malformed line fails the test but does not stop it: the cases that were read are still
    // returned.
    for (const auto& line : table.malformed) ADD_FAILURE() << "malformed corpus line: " << line;
    if (table.cases.empty()) ADD_FAILURE() << "corpus table is empty";
    return table.cases;
}

namespace {

// Refers to the caller's bytes without copying them, so they must outlive it; parseNetpbm also
// moves pos itself, to step from header to samples.
struct Reader {
    const std::vector<uint8_t>& d;
    size_t pos = 0;
    void skipSpace() {
        while (pos < d.size()) {
            if (d[pos] == '#') {
                while (pos < d.size() && d[pos] != '\n') ++pos;
            } else if (std::isspace(d[pos])) {
                ++pos;
            } else {
                break;
            }
        }
    }
    // Leaves pos on the white space that ended the token; an empty result means the data ran out.
    std::string token() {
        skipSpace();
        std::string t;
        while (pos < d.size() && !std::isspace(d[pos])) t += char(d[pos++]);
        return t;
    }
};

}  // namespace

bool parseNetpbm(const std::vector<uint8_t>& data, Rgb8& out, std::string& why) {
    Reader r{data};
    const std::string magic = r.token();
    long width = 0, height = 0, maxval = 0, depth = 0;
    if (magic == "P5" || magic == "P6") {
        width = std::atol(r.token().c_str());
        height = std::atol(r.token().c_str());
        maxval = std::atol(r.token().c_str());
        depth = magic == "P6" ? 3 : 1;
        // Exactly one byte is skipped, as a first sample of 0x20 or 0x23 would otherwise pass for
        // a space or a comment.
        ++r.pos;  // the single whitespace before the samples
    } else if (magic == "P7") {
        for (std::string t = r.token(); t != "ENDHDR"; t = r.token()) {
            if (t.empty()) {
                why = "PAM header without ENDHDR";
                return false;
            }
            if (t == "WIDTH") width = std::atol(r.token().c_str());
            else if (t == "HEIGHT") height = std::atol(r.token().c_str());
            else if (t == "DEPTH") depth = std::atol(r.token().c_str());
            else if (t == "MAXVAL") maxval = std::atol(r.token().c_str());
            else if (t == "TUPLTYPE") r.token();
        }
        ++r.pos;
    } else {
        why = "not a PPM, PGM or PAM file";
        return false;
    }
    // Also catches numbers that did not parse and PAM fields that were absent, as both leave 0.
    if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535 || (depth != 1 && depth != 3)) {
        why = "unsupported Netpbm header";
        return false;
    }
    const size_t bytes = maxval > 255 ? 2 : 1;
    const size_t samples = size_t(width) * size_t(height) * size_t(depth);
    if (data.size() < r.pos + samples * bytes) {
        why = "Netpbm samples end early";
        return false;
    }
    out.width = int(width);
    out.height = int(height);
    out.rgb.resize(size_t(width) * size_t(height) * 3);
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
        for (size_t c = 0; c < 3; ++c) {
            // A grey picture's one sample is repeated in red, green and blue.
            const size_t s = i * size_t(depth) + (depth == 3 ? c : 0);
            const uint8_t* p = data.data() + r.pos + s * bytes;
            // Two-byte samples have their high byte first.
            const long v = bytes == 2 ? (long(p[0]) << 8 | p[1]) : p[0];
            // Adding half of maxval rounds to nearest: 16 of 31 gives (4080 + 15) / 31 = 132.
            out.rgb[i * 3 + c] = uint8_t((v * 255 + maxval / 2) / maxval);
        }
    }
    return true;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(out);
}

std::vector<uint8_t> runCommand(const std::string& command, bool& ok) {
    std::vector<uint8_t> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        ok = false;
        return out;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.insert(out.end(), buffer, buffer + n);
    // The output has been read to its end by now, so the command cannot be left blocked on a full
    // pipe.
    ok = pclose(p) == 0;
    return out;
}

// Only makes the name, no file. The process id separates test processes running at once, the
// atomic counter the objects and threads within one.
ScratchFile::ScratchFile(const std::string& suffix) {
    static std::atomic<int> counter{0};
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/capi-test-" + std::to_string(getpid()) +
            "-" + std::to_string(counter++) + suffix;
}

ScratchFile::~ScratchFile() { std::remove(path_.c_str()); }

int largestDifference(const Rgb8& a, const Rgb8& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return -1;
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) worst = std::max(worst, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    return worst;
}

}  // namespace capitest
