// Every file of the corpus decodes to its reference picture, within the tolerance that the
// corpus gives for it, and with the status it gives.
#include <cstdlib>

#include "corpus_table.h"
#include "kernel_guard.h"
#include "test_host.h"

namespace testing_xwd {
namespace {

// Loads each picture that the corpus table lists and compares it with its reference, channel by
// channel. Malformed table lines are reported without ending the run, while an empty case list
// ends it. A case that expects success and names a reference goes on through readNetpbmRgb and
// toRgb to a search for the largest difference, which is held against the tolerance of that case.
class Corpus : public KernelGuard {};

TEST_F(Corpus, EveryFileDecodesToItsReference) {
    const CorpusTable table = readCorpusTable(XWD_CORPUS_DIR);
    for (const auto& line : table.malformed) ADD_FAILURE() << "malformed corpus line: " << line;
    const auto& cases = table.cases;
    if (cases.empty()) FAIL() << "no corpus at " << XWD_CORPUS_DIR;
    int checked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Loaded image = load(std::string(XWD_CORPUS_DIR) + "/" + c.file);
        ASSERT_EQ(image.infoStatus, STATUS_SUCCESS);
        EXPECT_EQ(image.status, c.status);
        if (c.status != STATUS_SUCCESS || c.reference == "-") continue;
        const NetpbmRgb ref = readNetpbmRgb(std::string(XWD_CORPUS_DIR) + "/" + c.reference);
        ASSERT_TRUE(ref.ok) << c.reference;
        ASSERT_EQ(image.info.width, ref.width);
        ASSERT_EQ(image.info.height, ref.height);
        const std::vector<uint8_t> rgb = toRgb(image);
        // Equal sizes keep the index of the loop below inside both buffers.
        ASSERT_EQ(rgb.size(), ref.rgb.size());
        int worst = 0;
        size_t worstAt = 0;
        for (size_t i = 0; i < rgb.size(); ++i) {
            const int d = std::abs(int(rgb[i]) - int(ref.rgb[i]));
            // Only a larger difference moves the position, so the first of several equal ones is
            // reported; index 7, for example, is pixel 2, channel 1.
            if (d > worst) worst = d, worstAt = i;
        }
        EXPECT_LE(worst, c.tolerance) << "at pixel " << worstAt / 3 << " channel " << worstAt % 3
                                      << ": got " << int(rgb[worstAt]) << " want "
                                      << int(ref.rgb[worstAt]);
        ++checked;
    }
    // Without this, a table whose rows all leave the loop at the continue would pass with no pixel
    // compared.
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace testing_xwd
