// A progress bar on standard error, drawn only when standard error is a terminal and only once
// a conversion has run for a second; erased when done. Safe to call from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "xwdhost/host.h"

namespace xwdtool {

class ProgressBar {
public:
    ProgressBar(bool enabled, std::string label);
    ~ProgressBar() { clear(); }
    // Fraction done, 0 to 1.
    void update(double fraction);
    // Erases the bar (before printing a message, and at the end).
    void clear();
    // Prints a line on standard error without tearing the bar.
    void message(const std::string& line);
    // A host Progress reporting rows of one of `phases` equal phases, this one `phase`.
    xwdhost::Progress rows(int phase, int phases);

private:
    static void onRows(void* context, int64_t done, int64_t total);
    bool enabled_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
    bool drawn_ = false;
    std::mutex mutex_;
    struct Phase { ProgressBar* bar; int phase, phases; };
    Phase phases_[4];
    int nextPhase_ = 0;
};

}  // namespace xwdtool
