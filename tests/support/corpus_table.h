// The corpus as the tests read it: the rows of EXPECTED.tsv, and the Netpbm references they
// name, as 8-bit RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_xwd {

struct CorpusCase {
    std::string file;       // path inside the corpus
    std::string reference;  // "-" when there is none
    int tolerance = 0;      // largest difference of any sample from the reference
    int status = 1;         // what loading returns: 1, or the failure status
};

struct CorpusTable {
    bool opened = false;                 // the table could be read
    std::vector<CorpusCase> cases;       // in the table's order
    std::vector<std::string> malformed;  // lines with fewer than five columns
};

// `dir`/EXPECTED.tsv: a line of column names, then file, reference, tolerance, where the
// reference came from, status (and more columns, not read). Blank lines are passed over.
CorpusTable readCorpusTable(const std::string& dir);

struct NetpbmRgb {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3
};

// A PGM/PPM (P5/P6) or PAM (P7) file of any maxval, each sample scaled to 8 bits with
// round(v * 255 / maxval); grey is given as three equal samples.
NetpbmRgb readNetpbmRgb(const std::string& path);

}  // namespace testing_xwd
