// Fuzz findings and other small files that once went wrong, replayed on every run: each file
// in fixtures/ is named for what it shows and listed in fixtures/EXPECTED.tsv with the status
// fltLoad must give, the rows it must deliver first, and the sizes that call for them. To add
// a finding: copy the input from the fuzz run's findings folder to fixtures/NAME.xwd, name it
// for the layout or fault it holds, and add its line with the reasoning (scripts/fuzz.sh
// explains where the findings are).
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "kernel_guard.h"
#include "test_host.h"

namespace testing_xwd {
namespace {

struct Fixture {
    std::string file;
    int32_t status;
    size_t rows;
};

std::vector<Fixture> fixtures() {
    std::vector<Fixture> out;
    std::ifstream in(std::string(XWD_RELIABILITY_FIXTURES) + "/EXPECTED.tsv");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::stringstream fields(line);
        Fixture f;
        std::string status, rows;
        std::getline(fields, f.file, '\t');
        std::getline(fields, status, '\t');
        std::getline(fields, rows, '\t');
        f.status = std::stoi(status);
        f.rows = std::stoul(rows);
        out.push_back(f);
    }
    return out;
}

class Regression : public KernelGuard {
protected:
    void SetUp() override {
        KernelGuard::SetUp();
        fkSetMemoryBudget(int64_t{64} << 20);  // the fuzz kernel's budget
    }
};

TEST_F(Regression, EveryFixtureLoadsWithItsStatus) {
    const auto cases = fixtures();
    ASSERT_FALSE(cases.empty()) << "no fixtures listed in " << XWD_RELIABILITY_FIXTURES;
    std::set<std::string> listed;
    for (const auto& c : cases) listed.insert(c.file);
    for (const auto& entry : std::filesystem::directory_iterator(XWD_RELIABILITY_FIXTURES)) {
        if (entry.path().extension() != ".xwd") continue;
        EXPECT_EQ(listed.count(entry.path().filename().string()), 1u)
            << entry.path().filename() << " is not listed in EXPECTED.tsv";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(XWD_RELIABILITY_FIXTURES) + "/" + c.file;
        ASSERT_TRUE(std::ifstream(path).good()) << "missing fixture";
        const Loaded image = load(path);
        EXPECT_EQ(image.status, c.status);
        EXPECT_EQ(image.rows.size(), c.rows);
        expectNothingOutstanding();
    }
}

}  // namespace
}  // namespace testing_xwd
