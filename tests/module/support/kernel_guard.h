// Test fixture base: starts every test on a clean fault kernel and checks at the end that
// nothing was leaked: no kernel block outstanding, no file open, no palette left, no misuse.
#pragma once

#include <gtest/gtest.h>

#include "faultkernel.h"
#include "xwdfilter/xwdfilter.h"

namespace testing_xwd {

class KernelGuard : public ::testing::Test {
protected:
    void SetUp() override { fkReset(); }
    void TearDown() override { expectNothingOutstanding(); }

    static void expectNothingOutstanding() {
        EXPECT_EQ(fkOutstandingBlocks(), 0) << "kernel blocks leaked";
        EXPECT_EQ(fkOutstandingFiles(), 0) << "files left open";
        EXPECT_EQ(fkOutstandingPalettes(), 0) << "palettes left";
        EXPECT_EQ(fkErrors(), 0u) << "kernel misuse";
    }
};

}  // namespace testing_xwd
