/*
 * Parses a tab-separated table into cases and decodes Netpbm pictures into 8-bit RGB, so that two
 * images can be compared sample by sample. The two readers share no state: a caller takes a
 * reference name from the table and passes its path to the picture reader. Failure is reported in
 * a flag of the result.
 */
#include "corpus_table.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testing_xwd {

CorpusTable readCorpusTable(const std::string& dir) {
    CorpusTable table;
    std::ifstream in(dir + "/EXPECTED.tsv");
    // Taken before the first read, because reading to the end leaves the stream failed.
    table.opened = bool(in);
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cols;
        std::stringstream fields(line);
        // An empty last column is not counted: a row ending in a tab after its fourth column goes
        // to malformed.
        for (std::string col; std::getline(fields, col, '\t');) cols.push_back(col);
        if (cols.size() < 5) {
            table.malformed.push_back(line);
            continue;
        }
        CorpusCase c;
        c.file = cols[0];
        c.reference = cols[1];
        c.tolerance = std::atoi(cols[2].c_str());
        c.status = std::atoi(cols[4].c_str());
        table.cases.push_back(c);
    }
    return table;
}

namespace {

// The next header token, past white space and # comments.
std::string token(std::istream& in) {
    std::string t;
    for (;;) {
        const int c = in.peek();
        if (c == '#') {
            std::string skip;
            std::getline(in, skip);
        } else if (c != EOF && std::isspace(c)) {
            in.get();
        } else {
            break;
        }
    }
    while (in && in.peek() != EOF && !std::isspace(in.peek())) t.push_back(char(in.get()));
    return t;
}

}  // namespace

NetpbmRgb readNetpbmRgb(const std::string& path) {
    NetpbmRgb p;
    std::ifstream in(path, std::ios::binary);
    const std::string magic = token(in);
    int depth = 0;
    long maxval = 0;
    if (magic == "P5" || magic == "P6") {
        p.width = std::stoi(token(in));
        p.height = std::stoi(token(in));
        maxval = std::stol(token(in));
        depth = magic == "P6" ? 3 : 1;
    } else if (magic == "P7") {
        for (std::string key = token(in); in && key != "ENDHDR"; key = token(in)) {
            if (key == "WIDTH") p.width = std::stoi(token(in));
            else if (key == "HEIGHT") p.height = std::stoi(token(in));
            else if (key == "DEPTH") depth = std::stoi(token(in));
            else if (key == "MAXVAL") maxval = std::stol(token(in));
            else token(in);
        }
    } else {
        return p;
    }
    in.get();  // the one white-space byte before the samples
    const int bytes = maxval > 255 ? 2 : 1;
    const size_t pixels = size_t(p.width) * size_t(p.height);
    std::vector<uint8_t> raw(pixels * size_t(depth) * size_t(bytes));
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    // A short read sets the fail bit, so cut-off pixels return with rgb empty, though width and
    // height are already set.
    if (!in || maxval <= 0) return p;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            // Fewer than three channels repeat sample 0 and a fourth is skipped: at depth 4, blue
            // of pixel 5 is sample 5 * 4 + 2 = 22.
            const size_t s = i * size_t(depth) + size_t(depth >= 3 ? c : 0);
            const long v = bytes == 2 ? (raw[2 * s] << 8) | raw[2 * s + 1] : raw[s];
            p.rgb.push_back(uint8_t(std::lround(double(v) * 255.0 / double(maxval))));
        }
    p.ok = true;
    return p;
}

}  // namespace testing_xwd
